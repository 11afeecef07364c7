// The lower folder where an encrypted share's files live.
#include <syslog.h>

#include <cstdio>
#include <cstring>

#include "terv_share_enc.h"
#include "tlibc_err.h"

// The lower folder sits beside the share folder: /volume1/docs keeps its
// encrypted files in /volume1/@docs@.
int TERVShareEncryptionPathGet(TERV_SHARE_ENC_CTX *pCtx)
{
    if (pCtx == nullptr || pCtx->pShare == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    if (pCtx->szEncPath[0] != '\0') return 0;
    const char *path = pCtx->pShare->szPath;
    const char *slash = strrchr(path, '/');
    if (slash == nullptr) {
        syslog(LOG_ERR, "%s:%d [%s] path error", TLIBC_SRC_FILE, __LINE__, path);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PATH);
        return -1;
    }
    const int n = snprintf(pCtx->szEncPath, sizeof(pCtx->szEncPath), "%.*s/@%s@", static_cast<int>(slash - path),
                           path, slash + 1);
    if (n < 0 || static_cast<size_t>(n) >= sizeof(pCtx->szEncPath)) {
        pCtx->szEncPath[0] = '\0';
        TLIBC_ERR_SET(TLIBC_ERR_PATH_TOO_LONG);
        return -1;
    }
    return 0;
}
