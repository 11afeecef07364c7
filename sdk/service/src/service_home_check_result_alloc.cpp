// The home check's result record, filled from a user's name and home path.
#include <syslog.h>

#include <cstring>

#include "terv_service_home.h"
#include "tlibc_check.h"
#include "tlibc_err.h"
#include "tlibc_str.h"
#include "tlibc_szhash.h"

// Builds a record whose two strings lie behind the struct in the same block. The caller passes a
// null pointer or an earlier record, whose size field tells how much room it has, and gets the
// block back through ppResult.
int TERVServiceHomeCheckResultAlloc(TERV_HOME_CHECK_RESULT **ppResult, const TLIB_SZHASH *pszConf)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != ppResult) || !TLIBC_ARG_CHECK(NULL != pszConf)) return -1;
    const char *name = TLIBCSzHashGetValue(pszConf, "user name");
    const char *home = TLIBCSzHashGetValue(pszConf, "home path");
    if (name == nullptr || home == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    const size_t cbName = strlen(name) + 1;
    // Both terminators count: ann and /home/ann need 4 and 10 bytes beyond the struct.
    const size_t cbNeed = sizeof(TERV_HOME_CHECK_RESULT) + cbName + strlen(home) + 1;
    size_t cbAlloc = *ppResult != nullptr ? static_cast<size_t>((*ppResult)->size) : 0;
    void *block = *ppResult;
    if (TLIBCCheckAndRealloc(&block, &cbAlloc, cbNeed) != 0) {
        *ppResult = static_cast<TERV_HOME_CHECK_RESULT *>(block);
        syslog(LOG_ERR, "%s:%d TLIBCCheckAndRealloc() failed! " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
               TLIBC_ERR_ARGS);
        return -1;
    }
    auto *result = static_cast<TERV_HOME_CHECK_RESULT *>(block);
    memset(result, 0, sizeof(*result));
    // This must follow the memset, which clears the field; the next call reads the block's
    // capacity from it.
    result->size = static_cast<int32_t>(cbAlloc);
    // The name starts at the first byte after the struct, and the path right after the name's
    // terminator.
    result->user_name = reinterpret_cast<char *>(result + 1);
    result->home_path = result->user_name + cbName;
    memcpy(result->user_name, name, cbName);
    strcpy(result->home_path, home);
    *ppResult = result;
    return 0;
}
