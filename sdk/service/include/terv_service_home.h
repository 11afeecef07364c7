// Users' homes below "/var/services/homes": whether a path lies in one,
// whose it is, and whether homes are enabled for a kind of user.
#pragma once

#include <sys/types.h>

#include <cstdint>

struct TLIB_SZHASH;

// Home types.
enum {
    TERV_HOME_LOCAL = 1,
    TERV_HOME_DOMAIN = 2,
    TERV_HOME_LDAP = 8,
};

// One heap block: this header, then both texts.
struct TERV_HOME_CHECK_RESULT {
    int32_t size;  // of the whole block
    int32_t mode;
    int32_t check_user;
    int32_t home_type;
    char *user_name;
    char *home_path;  // below "/var/services/homes"
    int32_t home_enabled;
    int32_t expired;
};

// 1 when the absolute path lies in a user's home, 0 when not, -1 on
// failure. *ppResult is reused and grown when it already holds a block.
int TERVServiceHomePathCheck(const char *szPath, int mode, int checkUser, TERV_HOME_CHECK_RESULT **ppResult);
void TERVServiceHomePathCheckResultFree(TERV_HOME_CHECK_RESULT *pResult);
// Fills *ppResult (allocated when null, else grown) from the hash's "user
// name" and "home path"; the other fields are cleared. 0 or -1.
int TERVServiceHomeCheckResultAlloc(TERV_HOME_CHECK_RESULT **ppResult, const TLIB_SZHASH *pszConf);
// 1 when user homes are enabled for the home type (and the user, when
// given), else 0.
int TERVServiceUserHomeIsEnabled(int homeType, const uid_t *pUid);
