// The line reader and line syntax helpers under the key/value and section file operations.
#include "file_lines.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "str_trim.h"
#include "tlibc_check.h"
#include "tlibc_str.h"
#include "tlibc_szhash.h"
#include "tlibc_szlist.h"

namespace tlibc_detail {

namespace {

// Records an error under a place handed in from outside, so the entry names the caller's file and
// line instead of this helper's.
void SetAt(int code, const std::source_location &where)
{
    TLIBCErrSet(code, BaseName(where.file_name()), static_cast<int>(where.line()));
}

}  // namespace

// Bytes read before a failure stay in *text, so a caller that gets false may hold a partial text.
bool ReadRest(FILE *fp, std::string *text, int code, std::source_location where)
{
    try {
        char chunk[65536];
        for (size_t n; (n = fread(chunk, 1, sizeof chunk, fp)) > 0;) text->append(chunk, n);
    } catch (const std::bad_alloc &) {
        SetAt(TLIBC_ERR_OUT_OF_MEMORY, where);
        return false;
    }
    // fread gives 0 both at the end and on an error; only the stream's error flag tells them
    // apart.
    if (!ferror(fp)) return true;
    SetAt(code, where);
    return false;
}

std::string LineKey(std::string_view line)
{
    // Without a "=", find gives npos and substr takes the whole line. The trim works in place and
    // returns the new length, so "a b = 1" becomes "a b".
    std::string key(line.substr(0, line.find('=')));
    key.resize(static_cast<size_t>(TLIBCStrTrimSpace(key.data(), nullptr)));
    return key;
}

std::string HeaderName(std::string_view line)
{
    std::string header(line);
    header.resize(static_cast<size_t>(TLIBCStrTrimSpace(header.data(), nullptr)));
    size_t open = header.find('[');
    size_t close = header.rfind(']');
    // The outermost brackets count: "[a[b]]" gives "a[b]". Without a "]" the unsigned count
    // becomes huge and substr stops at the end, so "[abc" gives "abc".
    return header.substr(open + 1, close - open - 1);
}

bool HashFitsLines(const TLIB_SZHASH *pHash)
{
    for (int i = 0; i < pHash->nBucket; ++i) {
        const TLIB_SZHASH_BUCKET &b = pHash->buckets[i];
        if (b.key == nullptr) continue;
        if (!TLIBC_ARG_CHECK_QUIET(!tlibc::HasLineBreak(b.key) && !tlibc::HasLineBreak(b.value))) return false;
    }
    return true;
}

bool HashFitsSectionLines(const TLIB_SZHASH *pHash)
{
    if (!HashFitsLines(pHash)) return false;
    for (int i = 0; i < pHash->nBucket; ++i) {
        const char *key = pHash->buckets[i].key;
        if (key == nullptr) continue;
        const size_t n = strlen(key);
        // A "=" inside a key would move the split: key "a=b" with value "c" is written "a=b=c" and
        // reads back as key "a".
        const bool ok = n > 0 && strchr(key, '=') == nullptr && strchr("[#;", key[0]) == nullptr &&
                        TrimKeepsWhole(key, n);
        if (!TLIBC_ARG_CHECK_QUIET(ok)) return false;
    }
    return true;
}

bool PairKey(std::string_view line, std::string *key)
{
    const size_t eq = line.find('=');
    if (HoldsNul(line) || eq == std::string_view::npos) return false;
    const TrimBounds bounds = TrimSpaceBounds(line.data(), eq);
    // Nothing but blanks before the "=" is no key. *key is left untouched whenever the result is
    // false.
    if (bounds.end <= bounds.begin) return false;
    key->assign(line.substr(bounds.begin, bounds.end - bounds.begin));
    return true;
}

bool EnsureHash(TLIB_SZHASH **ppHash)
{
    if (*ppHash == nullptr) *ppHash = TLIBCSzHashAlloc(1024);
    return *ppHash != nullptr;
}

PairStore::PairStore() : list_(TLIBCSzListAlloc(1024)) {}

PairStore::~PairStore()
{
    TLIBCSzListFree(list_);
}

bool PairStore::Store(char *line, size_t length, TLIB_SZHASH **ppHash)
{
    // Must come before strchr and strlen, which would stop at the first NUL and see a shorter
    // line.
    if (HoldsNul(std::string_view(line, length))) return true;
    // A pair as TLIBCStrSepPair gives it, cut out of the line itself rather
    // than out of a copy pushed on a list: readers store every line of a
    // file. A line without a pair goes through TLIBCStrSepPair for the
    // error state it leaves.
    if (char *eq = strchr(line, '='); eq != nullptr) {
        const TrimBounds key = TrimSpaceBounds(line, static_cast<size_t>(eq - line));
        if (key.end > key.begin) {
            char *value = eq + 1;
            // Both ranges are found before a NUL is written. In " a = b " the key is cut at index
            // 2 and the value at index 6, so "a" and "b" are passed on without a copy.
            const TrimBounds kept = TrimSpaceBounds(value, strlen(value));
            line[key.end] = '\0';
            value[kept.end] = '\0';
            return TLIBCSzHashSetValue(ppHash, line + key.begin, value + kept.begin) >= 0;
        }
    }
    // The list is reused from line to line; clearing it puts this line's key at 0 and its value at
    // 1.
    TLIBCSzListClear(list_);
    if (TLIBCStrSepPair(line, &list_) < 0) return true;
    return TLIBCSzHashSetValue(ppHash, TLIBCSzListGet(list_, 0), TLIBCSzListGet(list_, 1)) >= 0;
}

}  // namespace tlibc_detail

namespace tlibc {

LineReader::~LineReader()
{
    free(buf_);
}

// The view points into the buffer getline reuses and may move, so it holds only until the next
// call. False means end or error; ReachedEnd tells which.
bool LineReader::Next(std::string_view *line)
{
    ssize_t n = getline(&buf_, &cap_, fp_);
    if (n < 0) return false;
    *line = std::string_view(buf_, static_cast<size_t>(n));
    return true;
}

// Checks the error flag alone, so it is also true after a loop that stopped early at a match.
bool LineReader::ReachedEnd(int code, std::source_location where) const
{
    if (!ferror(fp_)) return true;
    tlibc_detail::SetAt(code, where);
    return false;
}

tlibc::File OpenToRead(const char *path, std::source_location where)
{
    // A FIFO or a device is neither waited on nor read: the open does not
    // block, and only a regular file is taken.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    FILE *fp = nullptr;
    if (fd >= 0) {
        struct stat st;
        int err = 0;
        const int status = fcntl(fd, F_GETFL);
        if (fstat(fd, &st) != 0 || status < 0) err = errno;
        else if (!S_ISREG(st.st_mode)) err = EINVAL;
        else if (fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0 || (fp = fdopen(fd, "r")) == nullptr) err = errno;
        // A null stream means the descriptor is still ours to close. errno is put back afterwards
        // because close may change it.
        if (fp == nullptr) {
            close(fd);
            errno = err;
        }
    }
    if (fp == nullptr) tlibc_detail::SetAt(TLIBC_ERR_OPEN_FAILED, where);
    return tlibc::File(fp);
}

}  // namespace tlibc
