// The Apple file service's transports, and whether it runs.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "terv_afp.h"
#include "tlibc_err.h"
#include "tlibc_file_key_value.h"
#include "tlibc_file_lock.h"
#include "tlibc_proc.h"

// Works out which transports the Apple file service is set to use, and whether the service is up.
// The query reads the first line of the daemon's configuration under a shared lock and returns a
// bit mask; the running test needs both a "runafp" setting other than "no" and a live process.
int TERVAFPQueryNetwork()
{
    if (TLIBCFileLock(TLIBC_LOCK_APPLE | TLIBC_LOCK_SHARED_NB, 5) != 0) {
        TLIBC_ERR_SET(TLIBC_ERR_LOCK_FAILED);
        return -1;
    }
    int ret = -1;
    FILE *fp = fopen(TERV_AFPD_CONF, "r");
    if (fp == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
    } else {
        char line[256] = "";
        if (fgets(line, sizeof(line), fp) != nullptr) {
            const char *words[3] = {};
            int n = 0;
            char *save = nullptr;
            for (char *w = strtok_r(line, " \t\n", &save); w != nullptr && n < 3; w = strtok_r(nullptr, " \t\n", &save)) {
                words[n++] = w;
            }
            // The words count by position: "- -tcp -ddp" gives 1 | 2 = 3, "- -tcp -noddp" gives 1.
            // With fewer than three words the result stays -1.
            if (n == 3) ret = (strcmp(words[1], "-tcp") == 0 ? 1 : 0) | (strcmp(words[2], "-ddp") == 0 ? 2 : 0);
        }
        fclose(fp);
    }
    if (TLIBCFileUnlock(TLIBC_LOCK_APPLE) != 0) {
        TLIBC_ERR_SET(TLIBC_ERR_UNLOCK_FAILED);
        ret = -1;
    }
    return ret;
}

int TERVAFPIsRunning()
{
    char buf[32] = "";
    if (TLIBCFileGetKeyValue(TLIBC_INFO_FILE, "runafp", buf, sizeof(buf), 0) <= 0) return 0;
    if (strcasecmp(buf, "no") == 0) return 0;
    return TLIBCProcPidFileIsAlive(TERV_AFPD_PID_FILE) == 1 ? 1 : 0;
}
