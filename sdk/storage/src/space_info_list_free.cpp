// Freeing a list of space records with their arrays and volume groups.
#include <cstdlib>

#include "terv_lvm.h"
#include "terv_raid.h"
#include "terv_space.h"

void TERVSpaceInfoListFree(SPACE_INFO *pList)
{
    while (pList != nullptr) {
        SPACE_INFO *next = pList->pNext;
        // Both frees drop one use of a shared object; the last frees it.
        TERVLvmVGInfoFree(pList->pVGInfo);
        TERVRaidListFree(pList->pRaidList);
        free(pList);
        pList = next;
    }
}
