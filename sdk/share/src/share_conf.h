// The conversion of many smb.conf sections in one run (the share database
// build): the account databases are opened and checked, and the domain
// state read, once for the run instead of once per section.
#pragma once

#include "terv_group.h"
#include "terv_share_record.h"
#include "terv_user.h"
#include "tlibc_raii.h"
#include "tlibc_szhash.h"
#include "user_valid_list.h"

class ShareConfAccounts {
public:
    // Opens the databases unless they are open. false (0x0900) when one
    // cannot be opened; the next call tries again.
    bool Open();

    tlibc::Slot<TERV_GROUP_DB, TERVGroupDBClose> group;
    tlibc::Slot<TERV_USER_DB, TERVUserDBClose> user;
    terv_share::ValidListDomain domain;
    // A share's valid-user list failed (its code in the error state).
    bool listFailed = false;
};

// ShareAllocFromConf against the run's accounts.
TERV_SHARE *ShareAllocFromConfWith(const char *szSection, const TLIB_SZHASH *pSection, ShareConfAccounts *pAccounts);
