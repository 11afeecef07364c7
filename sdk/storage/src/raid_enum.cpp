// Every array of the kernel, and the pair of system arrays.
#include <glob.h>
#include <syslog.h>

#include <cstdio>

#include "terv_raid.h"
#include "tlibc_check.h"
#include "tlibc_raii.h"

// Finds the kernel's md arrays through sysfs, reads a record for each, and loads the root and swap
// arrays as a pair. TERVRaidInfoEnum takes its paths from TERVRaidPathEnum and turns each into a
// RAID_INFO with TERVRaidInfoGet. An array may stop between those two passes, so one that has
// vanished is skipped, while other read failures end the enumeration. The system pair is all or
// nothing: if either array can't be read, both pointers end up null.
int TERVRaidPathEnum(TLIB_SZLIST **ppList)
{
    if (ppList == nullptr || *ppList == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    const char *pattern = "/sys/block/md*";
    tlibc::Glob found(pattern, 0);
    if (!found.ok()) {
        syslog(LOG_DEBUG, "%s:%d failed to glob '%s', errno=%m", TLIBC_SRC_FILE, __LINE__, pattern);
        TLIBC_ERR_SET(TLIBC_ERR_FAILED);
        return -1;
    }
    for (size_t i = 0; i < found.count(); ++i) {
        int mdNum = -1;
        // The glob also matches names such as "md_d0", which have no number right after "md"; they
        // fail the parse and are skipped.
        if (sscanf(found[i], "/sys/block/md%d", &mdNum) != 1) {
            syslog(LOG_DEBUG, "%s:%d Failed to parse raid path %s, errno=%m", TLIBC_SRC_FILE, __LINE__, found[i]);
            continue;
        }
        char path[64];
        snprintf(path, sizeof path, "/dev/md%d", mdNum);
        // An array that can't be opened or queried (-1) is left out just like a stopped one (0).
        if (TERVRaidIsDetected(path) != 1) continue;
        if (TLIBCSzListPush(ppList, path) < 0) return -1;
    }
    return 0;
}

// Returns the number of records and hands the list to the caller, who frees it with
// TERVRaidListFree. *ppList is written only on success; with no arrays the result is 0 and a null
// list.
int TERVRaidInfoEnum(RAID_LIST **ppList)
{
    if (ppList == nullptr) {
        syslog(LOG_ERR, "%s:%d bad parameters", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    tlibc::SzList paths(TLIBCSzListAlloc(512));
    if (paths.p == nullptr) {
        syslog(LOG_DEBUG, "%s:%d Failed to allocate list, errno=0x%X.\n", TLIBC_SRC_FILE, __LINE__, TLIBCErrGet());
        return -1;
    }
    if (TERVRaidPathEnum(&paths.p) != 0) {
        syslog(LOG_DEBUG, "%s:%d failed to enum RAID Path", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    RAID_LIST *list = nullptr;
    int count = 0;
    for (int i = 0; i < paths.p->nItem; ++i) {
        const char *path = TLIBCSzListGet(paths.p, i);
        RAID_INFO *raid = nullptr;
        int got = TERVRaidInfoGet(path, &raid);
        if (got == 0) continue;  // stopped since it was listed
        if (got < 0) {
            int code = TLIBCErrGet();
            if (code == TLIBC_ERR_BAD_PATH || code == TLIBC_ERR_OPEN_FAILED || code == TLIBC_ERR_NOT_EXIST) {
                syslog(LOG_DEBUG, "%s:%d RAID not exist %s", TLIBC_SRC_FILE, __LINE__, path);
                continue;
            }
            syslog(LOG_DEBUG, "%s:%d Failed to get RAID information %s, errno=0X%X", TLIBC_SRC_FILE, __LINE__, path,
                   code);
            syslog(LOG_DEBUG, "%s:%d failed to enum RAID info", TLIBC_SRC_FILE, __LINE__);
            TERVRaidListFree(list);
            return -1;
        }
        if (TERVRaidListPush(&list, raid) != 0) {
            // The push takes ownership only when it succeeds, so the record is still ours to free
            // here.
            TERVRaidInfoFree(raid);
            continue;
        }
        ++count;
    }
    *ppList = list;
    return count;
}

int TERVRaidSystemGet(RAID_SYSTEM_INFO *pSystem)
{
    if (pSystem == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // Cleared first because the failure path frees both pointers, and they may hold garbage on
    // entry. A struct that is already filled must be freed before it is passed in again.
    pSystem->pRoot = nullptr;
    pSystem->pSwap = nullptr;
    struct Which {
        const char *path;
        RAID_INFO **raid;
    };
    for (const Which &w : {Which{"/dev/md0", &pSystem->pRoot}, Which{"/dev/md1", &pSystem->pSwap}}) {
        // A stopped array (0) counts as a failure here, unlike in the enumeration.
        if (TERVRaidInfoGet(w.path, w.raid) != 1) {
            syslog(LOG_DEBUG, "%s:%d Failed to get information of %s, errno=0x%X.", TLIBC_SRC_FILE, __LINE__,
                   w.path, TLIBCErrGet());
            TLIBC_ERR_SET(TLIBC_ERR_SYSTEM_FAILED);
            TERVRaidSystemFree(pSystem);
            return -1;
        }
    }
    return 0;
}

void TERVRaidSystemFree(RAID_SYSTEM_INFO *pSystem)
{
    if (pSystem == nullptr) return;
    TERVRaidInfoFree(pSystem->pRoot);
    TERVRaidInfoFree(pSystem->pSwap);
    pSystem->pRoot = nullptr;
    pSystem->pSwap = nullptr;
}
