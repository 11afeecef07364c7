#include <cstdlib>

#include "terv_space.h"

// Placeholder until the volume-group and array records are built: frees the
// records only. Nothing fills pVGInfo or pRaidList before then.
void TERVSpaceInfoListFree(SPACE_INFO *pList)
{
    while (pList != nullptr) {
        SPACE_INFO *next = pList->pNext;
        free(pList);
        pList = next;
    }
}
