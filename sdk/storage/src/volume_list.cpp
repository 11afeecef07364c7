// The list of internal volumes from the spaces: made, sorted and freed.
#include <syslog.h>

#include <cstdio>
#include <cstdlib>

#include "terv_fs_info.h"
#include "terv_space.h"
#include "terv_volume_list.h"
#include "terv_volume_path.h"
#include "tlibc_err.h"

namespace {

// Fills the node of one volume space. False when its mount path is not a
// volume path.
bool FillFromSpace(const SPACE_INFO *space, TERVVOLINFOLIST *node)
{
    VOLUME_NUM_INFO num{};
    if (TERVVolumePathNumGet(space->szReferencePath, &num) < 1) {
        syslog(LOG_ERR, "%s:%d Failed to parse volume path: %s", TLIBC_SRC_FILE, __LINE__, space->szReferencePath);
        return false;
    }
    node->volNum = num.num;
    node->type = num.type;
    node->diskContainer = space->diskContainer;
    // Cut to the field, as the list keeps it.
    snprintf(node->path, sizeof(node->path), "%.31s", space->szReferencePath);
    snprintf(node->dev, sizeof(node->dev), "%.31s", space->szLayerDevPath[0] != '\0' ? space->szLayerDevPath : space->szPath);
    // A mount table that cannot be read lists the volume as not mounted
    // rather than failing the whole list.
    FS_INFO *fs = nullptr;
    if (FSInfoGet(space->szReferencePath, &fs) == 1 && fs != nullptr) {
        node->mounted = 1;
        node->freeBytes = fs->freeBytes;
        node->totalBytes = fs->totalBytes;
        node->fsId = fs->fsId;
        node->writable = !TERVSpaceInfoIsAbnormal(space) && fs->rwMode == 1 ? 1 : 0;
    } else {
        node->mounted = 0;
        node->writable = 0;
        node->fsId = -1;
    }
    FSInfoFree(fs);
    return true;
}

}  // namespace

TERVVOLINFOLIST *TERVMountVolInfoEnum(int firstOnly)
{
    SPACE_INFO *spaces = nullptr;
    if (TERVSpaceInfoEnumByType(SPACE_TYPE_VOLUME, &spaces) < 0) {
        syslog(LOG_ERR, "%s:%d failed to enum volume info", TLIBC_SRC_FILE, __LINE__);
        return nullptr;
    }
    TERVVOLINFOLIST *head = nullptr;
    for (const SPACE_INFO *s = spaces; s != nullptr; s = s->pNext) {
        auto *node = static_cast<TERVVOLINFOLIST *>(calloc(1, sizeof(TERVVOLINFOLIST)));
        if (node == nullptr) {
            syslog(LOG_ERR, "%s:%d Failed to calloc, errno=%m", TLIBC_SRC_FILE, __LINE__);
            TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        }
        if (node == nullptr || !FillFromSpace(s, node)) {
            free(node);
            TERVMountVolInfoListFree(head);
            TERVSpaceInfoListFree(spaces);
            return nullptr;
        }
        node->next = head;
        head = node;
        if (firstOnly) break;
    }
    TERVSpaceInfoListFree(spaces);
    return TERVMountVolInfoListSort(head);
}

void TERVMountVolInfoListFree(TERVVOLINFOLIST *pList)
{
    while (pList != nullptr) {
        TERVVOLINFOLIST *next = pList->next;
        free(pList);
        pList = next;
    }
}

TERVVOLINFOLIST *TERVMountVolInfoListSort(TERVVOLINFOLIST *pList)
{
    // Exchange sort: each position against every later one, the two nodes
    // relinked when the later number is smaller.
    TERVVOLINFOLIST *head = pList;
    for (TERVVOLINFOLIST **at = &head; *at != nullptr; at = &(*at)->next) {
        for (TERVVOLINFOLIST **p = &(*at)->next; *p != nullptr; p = &(*p)->next) {
            TERVVOLINFOLIST *a = *at;
            TERVVOLINFOLIST *b = *p;
            if (b->volNum >= a->volNum) continue;
            if (a->next == b) {
                a->next = b->next;
                b->next = a;
                *at = b;
                p = &b->next;
            } else {
                *at = b;
                *p = a;
                TERVVOLINFOLIST *t = a->next;
                a->next = b->next;
                b->next = t;
            }
        }
    }
    return head;
}
