// Asking for a rebuild of the domain user or group lists while none of that kind runs.
#include "terv_domain.h"
#include "terv_group.h"
#include "terv_user.h"

namespace {

// The kind's prefix itself is tested, not a per-domain list file: while it
// does not exist every call asks for a rebuild, which is skipped while one
// of that kind runs.
int Refresh(int force, const char *szPrefix, int type)
{
    if (!force && TERVWinDomainListIsStale(szPrefix) != 1) return 0;
    return TERVWinGetDomainUGEx(type, nullptr) != 0 ? -1 : 0;
}

}  // namespace

int TERVUserDomainListRefresh(int force)
{
    return Refresh(force, "/usr/terv/etc/private/domain_user", TERV_WIN_DOMAIN_USER);
}

int TERVGroupDomainListRefresh(int force)
{
    return Refresh(force, "/usr/terv/etc/private/domain_group", TERV_WIN_DOMAIN_GROUP);
}
