/*
 * Frees a partition plan list node by node, each node's disk list before the node itself.
 */
#include <cstdlib>

#include "terv_space_plan.h"
#include "terv_space_path.h"
#include "tlibc_szlist.h"

void TERVSpacePartitionListFree(SPACE_PARTITION_LIST *pList)
{
    while (pList != nullptr) {
        SPACE_PARTITION_LIST *next = pList->pNext;
        TLIBCSzListFree(pList->pDisks);
        free(pList);
        pList = next;
    }
}
