// A symbol of a library opened on first use and kept loaded.
#include <dlfcn.h>
#include <syslog.h>

#include "terv_flash_cache.h"
#include "tlibc_err.h"

// The handle is stored only after a lookup has succeeded. Later calls reuse it and may then pass a
// null library path.
void *TERVSpaceDlSymGet(void **ppHandle, const char *szLibPath, const char *szSymbol)
{
    if (ppHandle == nullptr || szSymbol == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return nullptr;
    }
    void *handle = *ppHandle;
    bool opened = false;
    if (handle == nullptr) {
        if (szLibPath == nullptr) {
            TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
            return nullptr;
        }
        // RTLD_NODELETE keeps the library mapped even after dlclose, so symbols already handed out
        // stay valid.
        handle = dlopen(szLibPath, RTLD_LAZY | RTLD_NODELETE);
        if (handle == nullptr) {
            syslog(LOG_ERR, "%s:%d Failed to dlopen [%s], errno=%m.", TLIBC_SRC_FILE, __LINE__, szLibPath);
            TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
            return nullptr;
        }
        opened = true;
    }
    // A symbol's value may itself be null, so only dlerror tells failure apart. The old error is
    // cleared first, or it would be taken for this lookup's.
    dlerror();
    void *sym = dlsym(handle, szSymbol);
    if (const char *err = dlerror(); err != nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to dlsym, errno=%s.", TLIBC_SRC_FILE, __LINE__, err);
        TLIBC_ERR_SET(TLIBC_ERR_FAILED);
        // Not stored, so not left open either.
        if (opened) dlclose(handle);
        return sym;
    }
    *ppHandle = handle;
    return sym;
}

void TERVSpaceDlClose(void *pHandle)
{
    if (pHandle != nullptr) dlclose(pHandle);
}
