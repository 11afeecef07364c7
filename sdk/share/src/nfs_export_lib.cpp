// Loading the export-entry library and resolving its parser on first use.
#include <dlfcn.h>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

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

bool terv_share::FileReadThrough(const char *szFile, bool *pExists)
{
    *pExists = true;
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
    char buf[8192];
    for (;;) {
        const ssize_t n = read(fd.get(), buf, sizeof buf);
        if (n == 0) return true;
        if (n < 0 && errno != EINTR) {
            syslog(LOG_ERR, "%s:%d failed to read %s, errno=%m", TLIBC_SRC_FILE, __LINE__, szFile);
            TLIBC_ERR_SET(TLIBC_ERR_READ_FAILED);
            return false;
        }
    }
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
