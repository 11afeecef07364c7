// Loading the export-entry library and resolving its parser on first use.
#include <dlfcn.h>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

#include "nfs_export_lib.h"
#include "terv_nfs.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"

namespace {

void *gHandle = nullptr;
terv_share::ExportLib gLib;

// The symbol, tested through the loader's error text.
void *Resolve(const char *name)
{
    dlerror();
    void *sym = dlsym(gHandle, name);
    const char *err = dlerror();
    if (err == nullptr) return sym;
    syslog(LOG_ERR, "%s:%d dlsym failed. error=(%s)\n", TLIBC_SRC_FILE, __LINE__, err);
    return nullptr;
}

}  // namespace

const terv_share::ExportLib &terv_share::Lib()
{
    return gLib;
}

int TERVNFSDlOpen()
{
    if (gHandle != nullptr) return 0;
    gHandle = dlopen(TERV_EXPORTENT_LIB, RTLD_LAZY);
    if (gHandle == nullptr) {
        syslog(LOG_ERR, "%s:%d dlopen failed. error = (%s)\n", TLIBC_SRC_FILE, __LINE__, dlerror());
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return -1;
    }
    void *set = Resolve("setexportent");
    void *get = set != nullptr ? Resolve("getexportent") : nullptr;
    void *end = get != nullptr ? Resolve("endexportent") : nullptr;
    if (end == nullptr) {
        TERVNFSDlClose();
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return -1;
    }
    gLib.set = reinterpret_cast<TERV_SETEXPORTENT_FN>(set);
    gLib.get = reinterpret_cast<TERV_GETEXPORTENT_FN>(get);
    gLib.end = reinterpret_cast<TERV_ENDEXPORTENT_FN>(end);
    return 0;
}

void TERVNFSDlClose()
{
    if (gHandle != nullptr) dlclose(gHandle);
    gHandle = nullptr;
    gLib = {};
}

namespace {

// A line's first word, as the parser reads it: up to a blank or a comment
// outside double quotes; "" for a blank line or a comment.
std::string FirstWord(const std::string &line)
{
    size_t i = 0;
    while (i < line.size() && isspace(static_cast<unsigned char>(line[i]))) ++i;
    std::string word;
    bool quoted = false;
    for (; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && (c == '#' || isspace(static_cast<unsigned char>(c)))) {
            break;
        }
        word += c;
    }
    return word;
}

}  // namespace

size_t terv_share::ExportPathCount(const std::string &text)
{
    size_t count = 0;
    std::string previous;
    std::string line;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        line.append(text, pos, end - pos);
        pos = end + 1;
        // A line ending in a backslash goes on in the next one.
        if (!line.empty() && line.back() == '\\' && end < text.size()) {
            line.pop_back();
            continue;
        }
        const std::string word = FirstWord(line);
        line.clear();
        // The parser gives the entries of lines in a row with one path as
        // one run: they count once, as the walk counts them.
        if (word.empty() || word == previous) continue;
        previous = word;
        ++count;
    }
    return count;
}

bool terv_share::FileReadThrough(const char *szFile, bool *pExists, size_t *pPaths)
{
    *pExists = true;
    *pPaths = 0;
    tlibc::Fd fd(open(szFile, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) {
            *pExists = false;
            return true;
        }
        syslog(LOG_ERR, "%s:%d %s NOT found, errno=%m", TLIBC_SRC_FILE, __LINE__, szFile);
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return false;
    }
    std::string text;
    char buf[8192];
    for (;;) {
        const ssize_t n = read(fd.get(), buf, sizeof buf);
        if (n == 0) break;
        if (n < 0 && errno != EINTR) {
            syslog(LOG_ERR, "%s:%d failed to read %s, errno=%m", TLIBC_SRC_FILE, __LINE__, szFile);
            TLIBC_ERR_SET(TLIBC_ERR_READ_FAILED);
            return false;
        }
        if (n > 0) text.append(buf, static_cast<size_t>(n));
    }
    *pPaths = ExportPathCount(text);
    return true;
}

void terv_share::PathRuns::Add(const char *path)
{
    if (count_ > 0 && last_ == path) return;
    last_ = path;
    ++count_;
}

bool terv_share::WalkWhole(const char *szFile, size_t paths, const PathRuns &walk)
{
    if (walk.Count() == paths) return true;
    // The library met a read error and took it for the end of the file.
    syslog(LOG_ERR, "%s:%d %s holds %zu paths, a read of it gave %zu", TLIBC_SRC_FILE, __LINE__, szFile, paths,
           walk.Count());
    TLIBC_ERR_SET(TLIBC_ERR_READ_FAILED);
    return false;
}

std::string terv_share::EntryPrint(const TERV_EXPORT_ENTRY &e)
{
    std::string print = std::string(e.path) + '\0' + e.host + '\0';
    for (const long v : {static_cast<long>(e.flags), static_cast<long>(e.anonUid), static_cast<long>(e.anonGid),
                         static_cast<long>(e.fsid), static_cast<long>(e.nSquashUids), static_cast<long>(e.nSquashGids)})
        print += std::to_string(v) + ',';
    return print;
}

bool terv_share::SameWalks(const std::vector<std::string> &first, const std::vector<std::string> &second)
{
    if (first == second) return true;
    // The library met a read error in one of the walks and took it for the end.
    syslog(LOG_ERR, "%s:%d two reads of the exports file differ (%zu and %zu entries)", TLIBC_SRC_FILE, __LINE__,
           first.size(), second.size());
    TLIBC_ERR_SET(TLIBC_ERR_READ_FAILED);
    return false;
}
