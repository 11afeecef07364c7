// Whether homes are enabled for a kind of user.
#include <syslog.h>
#include <unistd.h>

#include <cstring>

#include "terv_service_home.h"
#include "tlibc_err.h"
#include "tlibc_file_key_value.h"

namespace {

bool InfoIsYes(const char *key)
{
    return TLIBCFileCheckKeyValue(TLIBC_INFO_FILE, key, "yes", 0) == 1;
}

}  // namespace

int TERVServiceUserHomeIsEnabled(int homeType, const uid_t *pUid)
{
    if (homeType != TERV_HOME_LOCAL && homeType != TERV_HOME_DOMAIN && homeType != TERV_HOME_LDAP) return 0;
    if (!InfoIsYes("userHomeEnable")) return 0;

    constexpr const char *kHomes = "/var/services/homes";
    char target[4096];
    const ssize_t n = readlink(kHomes, target, sizeof(target) - 1);
    if (n < 0) {
        syslog(LOG_ERR, "%s:%d readlink(%s) failed (%m)", TLIBC_SRC_FILE, __LINE__, kHomes);
        return 0;
    }
    target[n] = '\0';
    // Where the homes link points while the homes share has no volume.
    if (strcmp(target, "/volume1/@fake_home_link") == 0) return 0;

    if (homeType == TERV_HOME_DOMAIN && !InfoIsYes("enableduserhome")) return 0;
    if (homeType == TERV_HOME_LDAP && !InfoIsYes("enableluserhome")) return 0;
    // The system accounts and uid 1025 get no home of their own.
    if (homeType == TERV_HOME_LOCAL && pUid != nullptr && (*pUid == 1025 || (*pUid >= 1 && *pUid <= 1023))) return 0;
    return 1;
}
