#include <cstdlib>

#include "terv_service_home.h"
#include "tlibc_err.h"

// The home path check is not built yet: fail, so that no path is taken for
// one in a home.
int TERVServiceHomePathCheck(const char *, int, int, TERV_HOME_CHECK_RESULT **)
{
    TLIBC_ERR_SET(TLIBC_ERR_FAILED);
    return -1;
}

void TERVServiceHomePathCheckResultFree(TERV_HOME_CHECK_RESULT *pResult)
{
    free(pResult);
}
