// Loading the export-entry library and resolving its parser on first use.
#include <dlfcn.h>
#include <syslog.h>

#include "nfs_export_lib.h"
#include "terv_nfs.h"
#include "tlibc_err.h"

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
