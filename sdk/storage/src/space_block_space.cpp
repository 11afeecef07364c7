// A space's disks, and the super block of its arrays read and written through their members.
#include <syslog.h>

#include <cstring>

#include "terv_disk_path.h"
#include "terv_raid.h"
#include "terv_space.h"
#include "terv_space_block.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"
#include "tlibc_szlist.h"

namespace {

// Disk names in the list are at most 31 characters.
constexpr int kDiskName = 32;

// Reduces a member path to its disk and puts that disk in the list once. A path that yields no
// disk name is passed over and still counts as success, so false means only that the push failed.
bool AddDiskOf(const char *member, TLIB_SZLIST **ppList)
{
    char full[128];
    if (TERVDiskPartitionNumRemove(member, full, sizeof(full)) < 0) return true;
    char disk[kDiskName] = {};
    // At most 31 bytes are copied, and the zeroed array supplies the terminator. The name is cut
    // before the search, so duplicates are compared in the form in which they are stored.
    memcpy(disk, full, strnlen(full, sizeof(disk) - 1));
    if (TLIBCSzListFind(*ppList, disk) >= 0) return true;
    return TLIBCSzListPush(ppList, disk) >= 0;
}

}  // namespace

// Adds to a list the caller has already allocated and returns the list's whole count, so entries
// it held before the call are included. On -1 the list may hold some of the disks.
int TERVSpaceDiskEnum(const SPACE_INFO *pSpace, TLIB_SZLIST **ppList)
{
    if (pSpace == nullptr || ppList == nullptr || *ppList == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    TLIBCSzListSort(*ppList, TLIBC_SZLIST_SORT_BYTE);
    if (pSpace->devType == SPACE_DEV_BASIC) {
        if (!AddDiskOf(pSpace->szPath, ppList)) return -1;
        return (*ppList)->nItem;
    }
    for (const RAID_LIST *node = pSpace->pRaidList; node != nullptr; node = node->pNext) {
        if (node->pRaidInfo == nullptr) continue;
        for (const RAID_DISK_LIST *m = node->pRaidInfo->pDiskList; m != nullptr; m = m->pNext) {
            if (!AddDiskOf(m->szPath, ppList)) return -1;
        }
    }
    return (*ppList)->nItem;
}

// Asks the members in list order and stops at the first that yields a block. Failed reads are only
// logged, so 0 also covers the case where every member failed; -1 means a null argument.
int TERVSpaceRaidBlockGet(const RAID_INFO *pRaid, TERV_BLOCK *pBlock)
{
    if (pRaid == nullptr || pBlock == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    for (const RAID_DISK_LIST *m = pRaid->pDiskList; m != nullptr; m = m->pNext) {
        int rc = TERVSpaceDiskBlockGet(m->szPath, pBlock);
        if (rc == 1) return 1;
        if (rc < 0) syslog(LOG_ERR, "%s:%d Failed to get TERV-block of '%s'", TLIBC_SRC_FILE, __LINE__, m->szPath);
    }
    return 0;
}

// A basic space hands back the result of its one path, negative failures included. For the others
// a failing array is logged and the next is tried, ending in 0 when none has a block.
int TERVSpaceBlockGet(const SPACE_INFO *pSpace, TERV_BLOCK *pBlock)
{
    if (pSpace == nullptr || pBlock == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    if (pSpace->devType == SPACE_DEV_BASIC) return TERVSpaceDiskBlockGet(pSpace->szPath, pBlock);
    for (const RAID_LIST *node = pSpace->pRaidList; node != nullptr; node = node->pNext) {
        if (node->pRaidInfo == nullptr) continue;
        int rc = TERVSpaceRaidBlockGet(node->pRaidInfo, pBlock);
        if (rc == 1) return 1;
        if (rc < 0) {
            syslog(LOG_ERR, "%s:%d failed to get RAID block of [%s]", TLIBC_SRC_FILE, __LINE__,
                   node->pRaidInfo->szPath);
        }
    }
    return 0;
}

int TERVSpaceBlockSet(const SPACE_INFO *pSpace, const TERV_BLOCK *pBlock)
{
    if (pSpace == nullptr || pBlock == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    tlibc::SzList disks(TLIBCSzListAlloc(512));
    if (disks.p == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to alloc space disks, errno=0x%X", TLIBC_SRC_FILE, __LINE__, TLIBCErrGet());
        return -1;
    }
    // Going through the distinct disks means that a disk with several partitions in the space is
    // listed once. A space without disks is an error here, since nothing would be written.
    if (TERVSpaceDiskEnum(pSpace, &disks.p) <= 0) {
        syslog(LOG_ERR, "%s:%d Failed to enum disks of space '%s'", TLIBC_SRC_FILE, __LINE__, pSpace->szPath);
        return -1;
    }
    if (TERVSpaceDiskBlockSet(disks.p, pBlock) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to set disk block of space '%s'", TLIBC_SRC_FILE, __LINE__, pSpace->szPath);
        return -1;
    }
    return 0;
}
