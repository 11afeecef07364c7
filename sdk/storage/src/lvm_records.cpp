// The LVM records and lists: made, copied, appended and freed.
#include <syslog.h>

#include <cstdlib>

#include "storage_args.h"
#include "terv_lvm.h"
#include "tlibc_err.h"
#include "tlibc_szlist.h"

// Holds the memory rules of the LVM records. Records are zeroed when made, so their links start
// out null and a half-filled one can go straight to its free function. A group record owns its
// list of physical volumes and its chain of logical volumes, and a list owns the records put into
// it, so an item handed over is not freed by the caller any more. Logical volumes are appended in
// order, while physical volumes are pushed to the front.
LVM_VG_INFO *TERVLvmVGInfoAlloc()
{
    auto *vg = static_cast<LVM_VG_INFO *>(calloc(1, sizeof(LVM_VG_INFO)));
    if (vg == nullptr) {
        syslog(LOG_ERR, "%s:%d failed to alloc VG info, errno=%m", TLIBC_SRC_FILE, __LINE__);
        return nullptr;
    }
    vg->pPVList = TLIBCSzListAlloc(128);
    if (vg->pPVList == nullptr) {
        syslog(LOG_ERR, "%s:%d failed to alloc PV list, errno=%m", TLIBC_SRC_FILE, __LINE__);
        free(vg);
        return nullptr;
    }
    return vg;
}

void TERVLvmVGInfoFree(LVM_VG_INFO *pVG)
{
    if (pVG == nullptr) return;
    // From a count of 2 upwards a free gives back one use only. Both 1 and 0, the value a fresh
    // record has, mean the last user, and the record goes with its lists.
    if (pVG->useCount > 1) {
        --pVG->useCount;
        return;
    }
    TLIBCSzListFree(pVG->pPVList);
    TERVLvmLVInfoListFree(pVG->pLVList);
    free(pVG);
}

LVM_LV_INFO *TERVLvmLVInfoAlloc()
{
    auto *lv = static_cast<LVM_LV_INFO *>(calloc(1, sizeof(LVM_LV_INFO)));
    if (lv == nullptr) TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
    return lv;
}

// Null comes back for an empty source as well as when memory runs out, where the part copied so
// far is freed.
LVM_LV_INFO *TERVLvmLVInfoListCopy(const LVM_LV_INFO *pList)
{
    LVM_LV_INFO *copy = nullptr;
    // The tail is the address of the link to fill next, at first that of the head itself, so the
    // first node needs no case of its own and the order is kept.
    LVM_LV_INFO **tail = &copy;
    for (const LVM_LV_INFO *lv = pList; lv != nullptr; lv = lv->pNext) {
        LVM_LV_INFO *node = TERVLvmLVInfoAlloc();
        if (node == nullptr) {
            TERVLvmLVInfoListFree(copy);
            return nullptr;
        }
        *node = *lv;
        // The structure copy brought the source's link along. Left in place, it would lead the
        // cleanup after a failed allocation into the source list and free that too.
        node->pNext = nullptr;
        *tail = node;
        tail = &node->pNext;
    }
    return copy;
}

void TERVLvmLVInfoListFree(LVM_LV_INFO *pList)
{
    while (pList != nullptr) {
        LVM_LV_INFO *next = pList->pNext;
        free(pList);
        pList = next;
    }
}

int TERVLvmLVInfoListAppend(LVM_LV_INFO **ppList, LVM_LV_INFO *pLV)
{
    if (ppList == nullptr || pLV == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // Any chain behind the record is cut off, so exactly one record is appended.
    pLV->pNext = nullptr;
    LVM_LV_INFO **tail = ppList;
    while (*tail != nullptr) tail = &(*tail)->pNext;
    *tail = pLV;
    return 0;
}

LVM_VG_SB *TERVLvmVGSBAlloc()
{
    auto *vg = static_cast<LVM_VG_SB *>(calloc(1, sizeof(LVM_VG_SB)));
    if (vg == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to allocate LVM_VG_SB , errno=%m", TLIBC_SRC_FILE, __LINE__);
        return nullptr;
    }
    vg->pPVList = TLIBCSzListAlloc(256);
    if (vg->pPVList == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to allocate list, errno=0x%X", TLIBC_SRC_FILE, __LINE__, TLIBCErrGet());
        free(vg);
        return nullptr;
    }
    return vg;
}

void TERVLvmVGSBFree(LVM_VG_SB *pVG)
{
    if (pVG == nullptr) return;
    TLIBCSzListFree(pVG->pPVList);
    TERVLvmLVInfoListFree(pVG->pLVList);
    free(pVG);
}

void TERVLvmVGSBListFree(LVM_VG_SB_LIST *pList)
{
    while (pList != nullptr) {
        LVM_VG_SB_LIST *next = pList->pNext;
        TERVLvmVGSBFree(pList->pVG);
        free(pList);
        pList = next;
    }
}

// On success the list owns pPV and frees it later; on failure it still belongs to the caller.
int TERVLvmPVSBListPush(LVM_PV_SB_LIST **ppList, LVM_PV_SB *pPV)
{
    if (ppList == nullptr || pPV == nullptr) {
        return TERV_BAD_PARAMETERS();
    }
    auto *node = static_cast<LVM_PV_SB_LIST *>(calloc(1, sizeof(LVM_PV_SB_LIST)));
    if (node == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to calloc, errno=%m", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    node->pPV = pPV;
    node->pNext = *ppList;
    *ppList = node;
    return 0;
}

void TERVLvmPVSBListFree(LVM_PV_SB_LIST *pList)
{
    while (pList != nullptr) {
        LVM_PV_SB_LIST *next = pList->pNext;
        free(pList->pPV);
        free(pList);
        pList = next;
    }
}
