// Whether a path lies in a share's recycle folder.
#include <cstring>

#include "index_internal.h"
#include "terv_share_recycle.h"
#include "tlibc_check.h"

namespace {

bool StartsWithRecycle(const char *text)
{
    const size_t len = strlen(TERV_RECYCLE_NAME);
    return strncmp(text, TERV_RECYCLE_NAME, len) == 0 && (text[len] == '/' || text[len] == '\0');
}

// The text behind the next "/" of the text, or null when it has none.
const char *SkipComponent(const char *text)
{
    const char *slash = strchr(text, '/');
    return slash != nullptr ? slash + 1 : nullptr;
}

}  // namespace

int TERVShareIsShareRecycle(const char *szPath)
{
    if (szPath == nullptr || strlen(szPath) < 2 || szPath[0] != '/') {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return 0;
    }
    terv_share::SharePtr share = terv_share::ShareOfPath(szPath);
    if (!share) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return 0;
    }
    const char *rest = szPath + strlen(share->szPath);
    if (*rest == '/') ++rest;
    if (StartsWithRecycle(rest)) return 1;
    if (strncmp(share->szName, "homes", 5) != 0) return 0;

    // A home's own bin: "user/#recycle", or three levels down for a domain
    // user, "@DH-DOMAIN/N/user-N/#recycle".
    if (strncmp(rest, "@DH-", 4) == 0) {
        const char *behind = rest;
        for (int i = 0; i < 3 && behind != nullptr; ++i) behind = SkipComponent(behind);
        if (behind != nullptr && StartsWithRecycle(behind)) return 1;
    }
    const char *behind = SkipComponent(rest);
    return behind != nullptr && StartsWithRecycle(behind) ? 1 : 0;
}
