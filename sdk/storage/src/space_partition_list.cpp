// Partition plan lists: made, pushed, freed, and flattened into device names.
#include <syslog.h>

#include <cstdlib>
#include <cstring>

#include "storage_args.h"
#include "terv_disk_info.h"
#include "terv_space_plan.h"
#include "tlibc_err.h"
#include "tlibc_szlist.h"

namespace {

// Entries of the flat list are device names of at most 15 characters.
constexpr size_t kEntryMax = 15;

int PushCut(TLIB_SZLIST **ppList, const char *text)
{
    // The buffer has one zeroed byte more than can be copied, so the entry is terminated even when
    // cut: a name of 20 characters keeps its first 15.
    char entry[kEntryMax + 1] = {};
    memcpy(entry, text, strnlen(text, kEntryMax));
    return TLIBCSzListPush(ppList, entry) < 0 ? -1 : 0;
}

}  // namespace

SPACE_PARTITION_LIST *TERVSpacePartitionListAlloc()
{
    auto *node = static_cast<SPACE_PARTITION_LIST *>(calloc(1, sizeof(SPACE_PARTITION_LIST)));
    if (node == nullptr) {
        syslog(LOG_ERR, "%s:%d failed to allocate for partition list, err='%m'", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    node->pDisks = TLIBCSzListAlloc(128);
    // A node is handed out only together with its disk list. If the second allocation fails the
    // node is freed, so callers test a single pointer.
    if (node->pDisks == nullptr) {
        syslog(LOG_ERR, "%s:%d failed to allocate for partition list, errno=0x%X", TLIBC_SRC_FILE, __LINE__,
               TLIBCErrGet());
        free(node);
        return nullptr;
    }
    return node;
}

void TERVSpacePartitionListPush(SPACE_PARTITION_LIST **ppHead, SPACE_PARTITION_LIST *pNode)
{
    if (ppHead == nullptr || pNode == nullptr) {
        TERV_BAD_PARAMETERS();
        return;
    }
    // The node's own pNext is kept, so a whole chain can be appended in one call. A node that is
    // already in the list must not be pushed again, as that would close the list into a loop.
    SPACE_PARTITION_LIST **tail = ppHead;
    while (*tail != nullptr) tail = &(*tail)->pNext;
    *tail = pNode;
}

void TERVSpacePartitionListFree(SPACE_PARTITION_LIST *pList)
{
    while (pList != nullptr) {
        SPACE_PARTITION_LIST *next = pList->pNext;
        // Each node owns its disk list, which has to go before the node that points to it.
        TLIBCSzListFree(pList->pDisks);
        free(pList);
        pList = next;
    }
}

int TERVSpacePartitionDump2List(const SPACE_PARTITION_LIST *pList, TLIB_SZLIST **ppList)
{
    // The target list must already exist; names are added behind what it holds. On a later failure
    // the names pushed so far stay in it.
    if (pList == nullptr || ppList == nullptr || *ppList == nullptr) return TERV_BAD_PARAMETERS();
    for (const SPACE_PARTITION_LIST *node = pList; node != nullptr; node = node->pNext) {
        int count = node->pDisks != nullptr ? node->pDisks->nItem : 0;
        for (int i = 0; i < count; ++i) {
            const char *disk = TLIBCSzListGet(node->pDisks, i);
            // A partNo of -1 stands for the whole disk, so the disk's own name is pushed with no
            // partition path built.
            if (node->partNo == -1) {
                if (PushCut(ppList, disk) < 0) return -1;
                continue;
            }
            // Sized to the same limit as PushCut, so a path that was built in full passes through
            // it uncut.
            char path[kEntryMax + 1] = {};
            if (TERVDiskDevicePartitionPathGet(disk, node->partNo, path, sizeof(path)) < 0) {
                syslog(LOG_ERR, "%s:%d Failed to get partition %d of '%s'", TLIBC_SRC_FILE, __LINE__, node->partNo,
                       disk);
                return -1;
            }
            if (PushCut(ppList, path) < 0) return -1;
        }
    }
    return 0;
}
