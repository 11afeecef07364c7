// Reading chosen keys, or every key=value pair, of a settings file into a hash.
#include <syslog.h>

#include <cstdlib>
#include <cstring>

#include "file_lines.h"
#include "tlibc_check.h"
#include "tlibc_raii.h"
#include "tlibc_file_key_value.h"
#include "tlibc_str.h"
#include "tlibc_szhash.h"
#include "tlibc_szlist.h"

using tlibc_detail::IsCommentLine;
using tlibc_detail::LineReader;

namespace {

// Index of the item equal to the text, whatever the list's sort mode.
int IndexOf(const TLIB_SZLIST *pList, const char *text)
{
    for (int i = 0; i < pList->nItem; ++i) {
        if (strcmp(TLIBCSzListGet(pList, i), text) == 0) return i;
    }
    return -1;
}

}  // namespace

// Stores the pairs whose key is in pKeys, or those of all keys when the list is null or empty. The
// result is the hash's item count, not the number of pairs this call stored. On a failure midway
// the pairs stored so far stay in the hash.
int TLIBCFileGetKeys(const char *szFile, const TLIB_SZLIST *pKeys, TLIB_SZHASH **ppHash, const char *szSeparators)
{
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != szFile)) return -1;
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != ppHash)) return -1;
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != szSeparators)) return -1;

    // The keys still to be found; they are crossed off as they turn up.
    tlibc::SzList wanted(nullptr);
    if (pKeys != nullptr && pKeys->nItem > 0) {
        // Works on a copy, because crossing off found keys would otherwise change the caller's
        // list.
        wanted.p = TLIBCSzListAlloc(pKeys->cbSize);
        if (wanted.p == nullptr || TLIBCSzListOr(&wanted.p, pKeys, 0) == nullptr) {
            syslog(LOG_ERR, "%s:%d TLIBCSzListOr() failed!! terverr=[0x%04X]", TLIBC_SRC_FILE, __LINE__,
                   TLIBCErrGet());
            return -1;
        }
    }
    if (!tlibc_detail::EnsureHash(ppHash)) return -1;
    tlibc::File fp = tlibc_detail::OpenOrFail(szFile);
    if (!fp) return -1;

    LineReader reader(fp.get());
    for (std::string_view line; reader.Next(&line);) {
        if (IsCommentLine(line) || tlibc_detail::HoldsNul(line)) continue;
        char *cursor = reader.Data();
        char *key = TLIBCStrSepNonEmpty(&cursor, szSeparators);
        if (key == nullptr || cursor == nullptr) continue;
        // The value is the rest of the line and is not split again: with "=" as separator, "a=b=c"
        // gives the key "a" and the value "b=c".
        char *value = cursor;
        // A key that trims to nothing drops the line, while an empty value is still stored.
        if (TLIBCStrTrimSpace(key, nullptr) <= 0) continue;
        TLIBCStrTrimSpace(value, nullptr);
        int at = -1;
        if (wanted.p != nullptr) {
            at = IndexOf(wanted.p, key);
            if (at < 0) continue;
        }
        if (TLIBCSzHashSetValue(ppHash, key, value) < 0) return -1;
        if (wanted.p != nullptr) {
            // Once crossed off, a key no longer matches, so its first line wins: of "k=1" and
            // "k=2" the hash gets "1".
            TLIBCSzListRemove(wanted.p, at);
            if (wanted.p->nItem == 0) break;
        }
    }
    if (!reader.ReachedEnd(TLIBC_ERR_READ_FAILED)) return -1;
    return (*ppHash)->nItem;
}

// Hands each line that is not a comment to a single PairStore kept for the whole file. There is no
// key filter here, and the caller has no choice of separators.
int TLIBCFileGetPair(const char *szFile, TLIB_SZHASH **ppHash)
{
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != szFile)) return -1;
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != ppHash)) return -1;
    tlibc_detail::PairStore pairs;
    if (!pairs.Ready() || !tlibc_detail::EnsureHash(ppHash)) return -1;
    tlibc::File fp = tlibc_detail::OpenOrFail(szFile);
    if (!fp) return -1;

    LineReader reader(fp.get());
    for (std::string_view line; reader.Next(&line);) {
        if (IsCommentLine(line)) continue;
        if (!pairs.Store(reader.Data(), line.size(), ppHash)) return -1;
    }
    // The loop also ends when reading fails, so the reader is asked before the count is reported
    // as a success.
    if (!reader.ReachedEnd(TLIBC_ERR_READ_FAILED)) return -1;
    return (*ppHash)->nItem;
}
