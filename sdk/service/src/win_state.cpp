// The domain join state, and whether Samba runs.
#include <strings.h>

#include <cstring>

#include "terv_domain.h"
#include "terv_group.h"
#include "tlibc_check.h"
#include "tlibc_file_key_value.h"
#include "tlibc_file_lock.h"

namespace {

// True when the text is the start of `word` (the empty text included).
bool IsPrefixOf(const char *text, const char *word)
{
    // The length of the text sets the limit, so "sta" matches "start" but "started" does not: its
    // sixth character meets the end of the word.
    return strncmp(text, word, strlen(text)) == 0;
}

}  // namespace

int TERVWinIsSambaRunning()
{
    // A lock that can't be had answers 0 as well, so 0 means "not known to run" rather than
    // "stopped".
    if (TLIBCFileLock(TLIBC_LOCK_TERVINFO | TLIBC_LOCK_SHARED_NB, 10) != 0) return 0;
    char value[20] = {};
    int r = TLIBCFileGetKeyValue(TLIBC_INFO_FILE, "runsamba", value, sizeof value, 0);
    TLIBCFileUnlock(TLIBC_LOCK_TERVINFO);
    return r > 0 && strcasecmp(value, "yes") == 0 ? 1 : 0;
}

int TERVWinDomainJoinedSet(int joined)
{
    // The flag is stored before the group step, so -1 on a join can come back with "yes" already
    // written.
    if (TLIBCINFOSetKeyValue("domainjoined", joined ? "yes" : "no") != 0) return -1;
    if (joined && TERVGroupAddDomainAdminGrp() != 0) return -1;
    return 0;
}

int TERVWinState1Set(const char *szKey, const char *szValue)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != szKey) || !TLIBC_ARG_CHECK(NULL != szValue)) return -1;
    if (TLIBCFileSetKeyValue(TERV_WIN_STATE_FILE, szKey, szValue, nullptr) < 0) return -1;
    char state[1024] = {};
    int r = TLIBCFileGetKeyValue(TERV_WIN_STATE_FILE, "winstate_error", state, sizeof state, 0);
    if (r < 0) return -1;
    // The first failure sticks. If winstate_error holds "join_fail", a later "success" is kept
    // under its own key only, and the summary pair goes on naming the failed step.
    if (r > 0 && !IsPrefixOf(state, "start") && !IsPrefixOf(state, "success")) return 0;
    if (TLIBCFileSetKeyValue(TERV_WIN_STATE_FILE, "winstate_func", szKey, nullptr) < 0 ||
        TLIBCFileSetKeyValue(TERV_WIN_STATE_FILE, "winstate_error", szValue, nullptr) < 0) {
        return -1;
    }
    return 0;
}
