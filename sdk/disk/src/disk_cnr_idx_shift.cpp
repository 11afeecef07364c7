// A disk's container index and its number inside the container, expansion units included.
#include <syslog.h>

#include <cstdio>
#include <cstring>

#include "terv_disk_info.h"
#include "terv_disk_path.h"
#include "terv_disk_port.h"
#include "terv_ebox.h"
#include "tlibc_conf.h"
#include "tlibc_err.h"
#include "tlibc_szlist.h"

// Turns a parsed disk location into a container index and the disk's number inside that container.
// Outside expansion units, and on SAS models, the answer comes straight from the parsed record.
// Otherwise the partition is stripped from the name and the disk is searched for in the lists of
// the powered-on units. The outputs are written only when 0 is returned.
int TERVDiskGetCnrIdxShift(const DISK_PATH_INFO *pInfo, const char *szName, int *pCnrIdx, int *pIdx)
{
    if (pInfo == nullptr || szName == nullptr || pCnrIdx == nullptr || pIdx == nullptr) {
        syslog(LOG_ERR, "%s:%d bad paramters", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    if (pInfo->cnr != DISK_CNR_EUNIT) {
        *pCnrIdx = pInfo->cnrIdx;
        *pIdx = pInfo->idx;
        return 0;
    }
    if (TLIBCConfSupportSAS()) {
        *pCnrIdx = pInfo->encId;
        *pIdx = pInfo->idx;
        return 0;
    }

    char base[128];
    // Only a negative result is a failure: /dev/sda3 gives 3 with base /dev/sda, and a whole disk
    // gives 0.
    if (TERVDiskPartitionNumGet(szName, base, sizeof(base)) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to get device name", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    EBOX_HOST_INFO *units = nullptr;
    int count = TERVEBoxIsSupported() ? TERVEBoxHostInfoEnum(&units) : -1;
    if (count < 0) {
        syslog(LOG_ERR, "%s:%d Failed to enum ebox", TLIBC_SRC_FILE, __LINE__);
        TERVEBoxHostInfoFree(units);
        return -1;
    }
    char disk[160];
    // The lists are searched by full path, so sda becomes /dev/sda and /dev/sda stays as it is.
    snprintf(disk, sizeof(disk), "%s%s", strncmp(base, "/dev", 4) == 0 ? "" : "/dev/", base);
    int found = -1;
    // With no unit the list may hold unmerged hosts, which are no units.
    for (EBOX_HOST_INFO *unit = count > 0 ? units : nullptr; unit != nullptr && found < 0; unit = unit->next) {
        int i = unit->disks != nullptr ? TLIBCSzListFind(unit->disks, disk) : -1;
        // A unit that is off is passed over even when it lists the disk, and the search goes on
        // with the next.
        if (i < 0 || !TERVEBoxHostInfoIsPowerOn(unit)) continue;
        *pCnrIdx = unit->unitSeq;
        *pIdx = i + 1;
        // Ends the loop through its condition; position 0 in the list has become disk number 1.
        found = i;
    }
    TERVEBoxHostInfoFree(units);
    if (found < 0) {
        syslog(LOG_ERR, "%s:%d Cant't find the location of %s", TLIBC_SRC_FILE, __LINE__, disk);
        TLIBC_ERR_SET(TLIBC_ERR_KEY_NOT_FOUND);
        return -1;
    }
    return 0;
}
