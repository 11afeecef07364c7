// Whether network backup is enabled.
#include <strings.h>

#include "terv_netbkp.h"
#include "tlibc_file_key_value.h"
#include "tlibc_file_lock.h"

// Reads "runnetbkp" under a shared lock and gives 1 only for "yes" in any case; a failed lock or
// read also gives 0.
int TERVNetbkpIsEnabled()
{
    if (TLIBCFileLock(TLIBC_LOCK_TERVINFO | TLIBC_LOCK_SHARED_NB, 3) != 0) return 0;
    char value[20] = {};
    const int got = TLIBCFileGetKeyValue(TLIBC_INFO_FILE, "runnetbkp", value, sizeof(value), 0);
    TLIBCFileUnlock(TLIBC_LOCK_TERVINFO);
    return got > 0 && strcasecmp(value, "yes") == 0 ? 1 : 0;
}
