// The conversion of many smb.conf sections in one run (the share database
// build): the account databases are opened and checked, and the domain
// state read, once for the run instead of once per section.
#pragma once

#include "terv_group.h"
#include "terv_share_record.h"
#include "terv_user.h"
#include "tlibc_szhash.h"
#include "user_valid_list.h"

class ShareConfAccounts {
public:
    ShareConfAccounts() = default;
    ~ShareConfAccounts();
    ShareConfAccounts(const ShareConfAccounts &) = delete;
    ShareConfAccounts &operator=(const ShareConfAccounts &) = delete;

    // Opens the databases unless they are open. false (0x0900) when one
    // cannot be opened; the next call tries again.
    bool Open();

    TERV_GROUP_DB *group = nullptr;
    TERV_USER_DB *user = nullptr;
    terv_share::ValidListDomain domain;
};

// ShareAllocFromConf against the run's accounts.
TERV_SHARE *ShareAllocFromConfWith(const char *szSection, const TLIB_SZHASH *pSection, ShareConfAccounts *pAccounts);
