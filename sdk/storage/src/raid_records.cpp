// The md array records and lists: made, pushed, counted, copied and freed.
#include <syslog.h>

#include <cerrno>
#include <cstdlib>

#include "terv_raid.h"
#include "tlibc_check.h"

// Allocates, links, copies and frees the heap records that describe md arrays and their members.
// Ownership runs downwards: a list node owns its array record, and the record owns its disk chain,
// so freeing the top frees the rest. A push takes over what it is given only when it returns 0.
// Disk lists grow at the front, while array lists grow behind their head, which carries the use
// count.
RAID_INFO *TERVRaidInfoAlloc()
{
    auto *raid = static_cast<RAID_INFO *>(calloc(1, sizeof(RAID_INFO)));
    if (raid == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to alloc node name, errno=%m", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
    }
    return raid;
}

void TERVRaidInfoFree(RAID_INFO *pRaid)
{
    if (pRaid == nullptr) return;
    TERVRaidDiskListFree(pRaid->pDiskList);
    free(pRaid);
}

RAID_DISK_LIST *TERVRaidDiskListAlloc()
{
    auto *node = static_cast<RAID_DISK_LIST *>(calloc(1, sizeof(RAID_DISK_LIST)));
    if (node == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to alloc disk list, errno = %m", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
    }
    return node;
}

int TERVRaidDiskListPush(RAID_DISK_LIST **ppHead, RAID_DISK_LIST *pNode)
{
    if (ppHead == nullptr || pNode == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // Any previous pNext is overwritten, so push single nodes only; the rest of a chain would be
    // lost.
    pNode->pNext = *ppHead;
    *ppHead = pNode;
    return 0;
}

void TERVRaidDiskListFree(RAID_DISK_LIST *pHead)
{
    while (pHead != nullptr) {
        // Read before the free, since the node can't be touched afterwards.
        RAID_DISK_LIST *next = pHead->pNext;
        free(pHead);
        pHead = next;
    }
}

int TERVRaidListPush(RAID_LIST **ppHead, RAID_INFO *pRaid)
{
    if (ppHead == nullptr || pRaid == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    auto *node = static_cast<RAID_LIST *>(calloc(1, sizeof(RAID_LIST)));
    if (node == nullptr) {
        syslog(LOG_DEBUG, "%s:%d Failed to allocate, errno=%m", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    node->pRaidInfo = pRaid;
    if (*ppHead == nullptr) {
        *ppHead = node;
    } else {
        // The first node keeps its place (and the use count).
        node->pNext = (*ppHead)->pNext;
        (*ppHead)->pNext = node;
    }
    return 0;
}

// Drops one use of the list and returns the uses that remain. Records are freed only with the last
// use, after which 0 is returned.
int TERVRaidListFree(RAID_LIST *pHead)
{
    if (pHead == nullptr) return 0;
    // A count of 3 becomes 2 and the list stays. Counts of 0 and 1 both mean a single user, so a
    // list fresh from TERVRaidListPush is freed by the first call.
    if (pHead->useCount >= 2) return --pHead->useCount;
    while (pHead != nullptr) {
        RAID_LIST *next = pHead->pNext;
        TERVRaidInfoFree(pHead->pRaidInfo);
        free(pHead);
        pHead = next;
    }
    return 0;
}

// Counts nodes that hold a record. An empty list is a null pointer and yields -1 with an error
// code, not 0.
int TERVRaidListCount(const RAID_LIST *pHead)
{
    if (pHead == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    int count = 0;
    for (; pHead != nullptr; pHead = pHead->pNext) {
        if (pHead->pRaidInfo != nullptr) ++count;
    }
    return count;
}

// Makes a deep copy that shares no disk nodes with the source and is freed with TERVRaidInfoFree.
RAID_INFO *TERVRaidInfoDup(const RAID_INFO *pRaid)
{
    if (pRaid == nullptr) return nullptr;
    auto *copy = static_cast<RAID_INFO *>(malloc(sizeof(RAID_INFO)));
    if (copy == nullptr) {
        syslog(LOG_ERR, "%s:%d failed to alloc, errno=%m", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    *copy = *pRaid;
    // The struct copy brought the source's pointer along. Without this reset, the cleanup after a
    // failed allocation would free the source's disks.
    copy->pDiskList = nullptr;
    for (const RAID_DISK_LIST *disk = pRaid->pDiskList; disk != nullptr; disk = disk->pNext) {
        auto *node = static_cast<RAID_DISK_LIST *>(malloc(sizeof(RAID_DISK_LIST)));
        if (node == nullptr) {
            syslog(LOG_ERR, "%s:%d failed to alloc, errno=%m", TLIBC_SRC_FILE, __LINE__);
            TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
            TERVRaidInfoFree(copy);
            return nullptr;
        }
        *node = *disk;
        node->pNext = copy->pDiskList;
        // Prepending reverses the order: sda, sdb becomes sdb, sda in the copy.
        copy->pDiskList = node;
    }
    return copy;
}
