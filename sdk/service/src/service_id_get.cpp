// The id of a built-in service by its name.
#include <strings.h>

#include "terv_service_folder.h"
#include "tlibc_err.h"

int TERVServiceIdGet(const char *szName)
{
    struct NameId {
        const char *name;
        int id;
    };
    // Only the services that keep their data in a shared folder.
    static constexpr NameId kShares[] = {
        {"web", TERV_SERVICE_WEB},     {"photo", TERV_SERVICE_PHOTO},
        {"NetBackup", TERV_SERVICE_NETBKP}, {"video", TERV_SERVICE_VIDEO},
        {"music", TERV_SERVICE_MUSIC}, {"surveillance", TERV_SERVICE_SURVEILLANCE},
        {"homes", TERV_SERVICE_HOMES},
    };
    if (szName == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    for (const NameId &s : kShares) {
        if (strcasecmp(szName, s.name) == 0) return TERVServiceIsSupported(s.id) == 1 ? s.id : 0;
    }
    return -1;
}
