// Valid-user lists built one after another against the same databases, as
// the share conversion of every smb.conf section does: the domain state is
// read once for the run instead of once per list.
#pragma once

#include <cstddef>

#include "terv_group.h"
#include "terv_user.h"

namespace terv_share {

struct ValidListDomain {
    bool groupsStale = false;  // domain group entries are taken as written
    bool usersStale = false;   // domain user entries are taken as written
    bool usable = false;       // joined and running: domain entries count
};

// The state UserGetValidUserList reads at each call.
ValidListDomain ValidListDomainRead(TERV_GROUP_DB *pGroupDb, TERV_USER_DB *pUserDb);

// TERVUserGetValidUserList2 with the domain state given.
int ValidUserListFromText(const ValidListDomain &domain, const char *szList, char **pszOut, size_t *pcbOut,
                          TERV_GROUP_DB *pGroupDb, TERV_USER_DB *pUserDb);

}  // namespace terv_share
