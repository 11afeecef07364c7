// Searches and counts over array and member records, and rebuild progress.
#include <fcntl.h>
#include <syslog.h>

#include <cstring>

#include "terv_disk_path.h"
#include "terv_disk_port.h"
#include "terv_raid.h"
#include "tlibc_check.h"
#include "tlibc_raii.h"

// Searches lists of arrays and members that were read earlier, and adds up rebuild progress, for
// which it opens the devices anew. Disks are compared without their partition numbers, so a whole
// disk matches any of its partitions in an array. The array search builds on the disk search, and
// both return 1 for a match, 0 for none and -1 on bad input. Nodes and records handed out still
// belong to the list and must not be freed by themselves.
int TERVRaidDiskListSearch(const RAID_DISK_LIST *pList, const char *szDevice, RAID_DISK_LIST **ppNode)
{
    if (szDevice == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    char wanted[128];
    if (TERVDiskPartitionNumRemove(szDevice, wanted, sizeof wanted) != 0) return -1;
    for (const RAID_DISK_LIST *disk = pList; disk != nullptr; disk = disk->pNext) {
        char base[128];
        // A member whose path can't be reduced is passed over and doesn't fail the search.
        if (TERVDiskPartitionNumRemove(disk->szPath, base, sizeof base) != 0) continue;
        if (strcmp(base, wanted) != 0) continue;
        if (ppNode != nullptr) *ppNode = const_cast<RAID_DISK_LIST *>(disk);
        return 1;
    }
    return 0;
}

// Counts the members whose state shares a bit with the mask, so several states can be counted in
// one call. A null list gives 0, but also sets the error code.
int TERVRaidDiskCount(const RAID_DISK_LIST *pList, int stateMask)
{
    if (pList == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return 0;
    }
    int count = 0;
    for (; pList != nullptr; pList = pList->pNext) {
        if ((pList->state & stateMask) != 0) ++count;
    }
    return count;
}

// Returns the first array that meets any of the criteria set in the filter; null fields aren't
// considered. A filter with no criteria matches nothing. The criteria are alternatives, with two
// exceptions that drop an array at once: a differing name in mode 1, and a first member whose path
// can't be parsed.
int TERVRaidListSearch(const RAID_LIST *pList, const RAID_FILTER *pFilter, RAID_INFO **ppRaid)
{
    if (pFilter == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    for (const RAID_LIST *node = pList; node != nullptr; node = node->pNext) {
        RAID_INFO *raid = node->pRaidInfo;
        if (raid == nullptr) {
            syslog(LOG_DEBUG, "%s:%d RAID_INFO is NULL", TLIBC_SRC_FILE, __LINE__);
            continue;
        }
        bool matched = false;
        if (pFilter->szName != nullptr) {
            if (pFilter->mode == 1) {
                // Mode 1 compares the array's own path, and a mismatch rules the array out even if
                // another criterion would fit.
                if (strcmp(raid->szPath, pFilter->szName) != 0) continue;
                matched = true;
            } else if (pFilter->mode == 2) {
                // Mode 2 looks for a member disk instead; a miss here leaves the other criteria
                // open.
                matched = TERVRaidDiskListSearch(raid->pDiskList, pFilter->szName, nullptr) == 1;
            }
        }
        // Only the first member is looked at, and its partition number stands for the whole array.
        if (pFilter->pPartition != nullptr && raid->pDiskList != nullptr) {
            DISK_PATH_INFO info{};
            if (TERVDiskPathParse(raid->pDiskList->szPath, &info) != 0) {
                syslog(LOG_DEBUG, "%s:%d Failed to parse disk path: %s", TLIBC_SRC_FILE, __LINE__,
                       raid->pDiskList->szPath);
                continue;
            }
            if (info.partNo == *pFilter->pPartition) matched = true;
        }
        if (pFilter->pRebuilding != nullptr) {
            int kind = raid->rebuild.kind;
            // A running or waiting sync counts as rebuilding only at these levels. A RAID 10 in
            // the middle of a sync therefore matches neither 0 nor 1.
            bool parityLevel = raid->level == RAID_LEVEL_1 || raid->level == RAID_LEVEL_5 || raid->level == RAID_LEVEL_6;
            if ((kind == 0 && *pFilter->pRebuilding == 0) ||
                ((kind == 1 || kind == 2) && *pFilter->pRebuilding == 1 && parityLevel)) {
                matched = true;
            }
        }
        if (matched) {
            if (ppRaid != nullptr) *ppRaid = raid;
            return 1;
        }
    }
    return 0;
}

// The same constant for every array; the argument isn't looked at.
uint64_t TERVRaidReservedSizeGet(const RAID_INFO *)
{
    return 65536;
}

// Sums done and total over all listed arrays. One array that can't be opened or read fails the
// whole call, and the outputs are written only after the last one.
int TERVRaidRebuildProgressCalculate(const TLIB_SZLIST *pList, uint64_t *pDone, uint64_t *pTotal)
{
    if (pList == nullptr || pDone == nullptr || pTotal == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    uint64_t done = 0, total = 0;
    for (int i = 0; i < pList->nItem; ++i) {
        const char *path = TLIBCSzListGet(pList, i);
        tlibc::Fd fd(open(path, O_RDONLY | O_CLOEXEC));
        if (fd.get() < 0) {
            syslog(LOG_ERR, "%s:%d Failed to open %s, errno=%m", TLIBC_SRC_FILE, __LINE__, path);
            TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
            return -1;
        }
        RAID_REBUILD_STATUS status{};
        if (TERVRaidRebuildStatusGet(fd.get(), &status) != 0) {
            syslog(LOG_ERR, "%s:%d Failed to get rebuilding status for %s, errno=0X%X", TLIBC_SRC_FILE, __LINE__,
                   path, TLIBCErrGet());
            return -1;
        }
        // An array still waiting adds to the total alone, and an idle one adds nothing: 300 of
        // 1000 under way plus 500 waiting gives 300 of 1500.
        if (status.kind == 1) {
            done += status.ullDone;
            total += status.ullTotal;
        } else if (status.kind == 2) {
            total += status.ullTotal;
        }
    }
    *pDone = done;
    *pTotal = total;
    return 0;
}
