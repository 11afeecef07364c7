// Enclosure records and lists: made and freed, their ports, whether internal, found by disk id.
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "terv_enclosure.h"
#include "tlibc_check.h"
#include "tlibc_file_key_value.h"
#include "tlibc_platform_file.h"

namespace {

// Builds, frees and searches enclosure records that are linked into lists. A record takes its
// counts and flags from a model, with zeroed tables for disks, caches and ports, and owns those
// tables and its chained expanders. A list node owns its record, so freeing the list frees
// everything below it. The id of an enclosure is not kept in the record: it is looked up in a
// mapping file under the device node of the first expander present.
template <typename T>
T *ZeroedTable(int count)
{
    return count > 0 ? static_cast<T *>(calloc(count, sizeof(T))) : nullptr;
}

bool HoldsId(const int *ids, int count, int diskId)
{
    // A null table is treated as empty, whatever its count says.
    for (int i = 0; ids != nullptr && i < count; ++i) {
        if (ids[i] == diskId) return true;
    }
    return false;
}

}  // namespace

int TERVEnclosureInfoInit(ENCLOSURE_INFO **ppInfo, int modelId)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != ppInfo)) return -1;
    ENCLOSURE_MODEL_INFO *model = nullptr;
    if (TERVEnclosureModelInfoGet(modelId, &model) != 0) return -1;
    auto *info = static_cast<ENCLOSURE_INFO *>(calloc(1, sizeof(ENCLOSURE_INFO)));
    if (info == nullptr) {
        TERVEnclosureModelInfoFree(model);
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    info->isInternal = model->isInternal;
    info->modelId = model->modelId;
    info->spec1 = model->spec1;
    info->spec2 = model->spec2;
    info->spec3 = model->spec3;
    info->spec4 = model->spec4;
    info->diskCount = model->diskCount;
    info->cacheCount = model->cacheCount;
    info->portCount = model->portCount;
    info->diskIds = ZeroedTable<int>(info->diskCount);
    info->cacheIds = ZeroedTable<int>(info->cacheCount);
    info->ports = ZeroedTable<ENCLOSURE_PORT>(info->portCount);
    // ZeroedTable returns null both for an empty table and for a failed allocation, and the count
    // tells them apart: null with count 0 is fine, null with count 4 means out of memory.
    bool ok = (info->diskCount == 0 || info->diskIds != nullptr) &&
              (info->cacheCount == 0 || info->cacheIds != nullptr) &&
              (info->portCount == 0 || info->ports != nullptr);
    for (int i = 0; ok && i < info->portCount; ++i) {
        info->ports[i].valid = 1;
        info->ports[i].downLink = model->portDownLink[i];
    }
    // The port loop above is the last reader of the model, and freeing it before the check covers
    // both ways out.
    TERVEnclosureModelInfoFree(model);
    if (!ok) {
        // This works on a half-built record because calloc left the unset pointers null, and free
        // accepts null.
        TERVEnclosureInfoFree(info);
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    *ppInfo = info;
    return 0;
}

void TERVEnclosureInfoFree(ENCLOSURE_INFO *pInfo)
{
    if (pInfo == nullptr) return;
    free(pInfo->diskIds);
    free(pInfo->cacheIds);
    free(pInfo->ports);
    // The first expander is embedded in the record and goes with it. Only those chained behind it
    // are freed one by one.
    for (ENCLOSURE_EXPANDER *e = pInfo->expander.next; e != nullptr;) {
        ENCLOSURE_EXPANDER *next = e->next;
        free(e);
        e = next;
    }
    free(pInfo);
}

int TERVEnclosureListInit(ENCLOSURE_LIST **ppList)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != ppList)) return -1;
    // Zeroed memory gives a node with no info and no successor, which TERVEnclosureListFree
    // already accepts.
    auto *node = static_cast<ENCLOSURE_LIST *>(calloc(1, sizeof(ENCLOSURE_LIST)));
    if (node == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    *ppList = node;
    return 0;
}

void TERVEnclosureListFree(ENCLOSURE_LIST *pList)
{
    while (pList != nullptr) {
        // Read before the node is freed, since next lies inside it.
        ENCLOSURE_LIST *next = pList->next;
        TERVEnclosureInfoFree(pList->info);
        free(pList);
        pList = next;
    }
}

int TERVEnclosurePortCountGet(const ENCLOSURE_INFO *pInfo)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != pInfo)) return -1;
    return pInfo->portCount;
}

int TERVEnclosureIsInternal(const ENCLOSURE_INFO *pInfo)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != pInfo)) return -1;
    return pInfo->isInternal;
}

int TERVEnclosureHandlerSelect(const ENCLOSURE_INFO *pInfo, char *szBuf, int cbBuf)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != pInfo) || !TLIBC_ARG_CHECK(((void *)0) != szBuf) ||
        !TLIBC_ARG_CHECK(0 < cbBuf)) {
        return -1;
    }
    // The walk starts at the embedded expander, and the first one marked present wins.
    for (const ENCLOSURE_EXPANDER *e = &pInfo->expander; e != nullptr; e = e->next) {
        if (e->present != 1) continue;
        // The precision keeps the read inside sesNode even if the name fills it without a
        // terminator. snprintf returns the full length it wanted: "sg3" gives "/dev/sg3", 8
        // characters, so cbBuf must be at least 9.
        int n = snprintf(szBuf, cbBuf, "/dev/%.*s", static_cast<int>(sizeof e->sesNode), e->sesNode);
        if (n >= cbBuf) {
            TLIBC_ERR_SET(TLIBC_ERR_BUFFER_TOO_SMALL);
            return -1;
        }
        return 0;
    }
    TLIBC_ERR_SET(TLIBC_ERR_NOT_EXIST);
    return -1;
}

int TERVEnclosureIdGet(const ENCLOSURE_INFO *pInfo, int *pId)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != pId)) return -1;
    char node[64];
    // This call also rejects a null pInfo, which is why only pId is checked above.
    if (TERVEnclosureHandlerSelect(pInfo, node, sizeof node) != 0) {
        syslog(LOG_ERR, "%s:%d TERVEnclosureHandlerSelect() failed. [0x%04X]", TLIBC_SRC_FILE, __LINE__,
               TLIBCErrGet());
        return -1;
    }
    char value[32];
    int rc = tlibc::PlatformFileGetKeyValue(TERV_ENC_ID_MAPPING_FILE, node, value, sizeof value, 0);
    if (rc < 0) {
        syslog(LOG_ERR, "%s:%d TLIBCFileGetKeyValue() failed. file:%s, dev node:%s[0x%04X]", TLIBC_SRC_FILE,
               __LINE__, TERV_ENC_ID_MAPPING_FILE, node, TLIBCErrGet());
        return -1;
    }
    // A result of 0 gives no id either, but adds no log line here. *pId is written only on
    // success.
    if (rc == 0) return -1;
    *pId = atoi(value);
    return 0;
}

int TERVEnclosureListFindByDiskId(ENCLOSURE_LIST *pList, ENCLOSURE_INFO **ppInfo, int diskId)
{
    // Id 0 is refused because fresh tables are filled with 0, so it would match the first slot not
    // yet assigned.
    if (!TLIBC_ARG_CHECK(((void *)0) != pList) || !TLIBC_ARG_CHECK(((void *)0) != ppInfo) ||
        !TLIBC_ARG_CHECK(0 != diskId)) {
        return -1;
    }
    for (ENCLOSURE_LIST *node = pList; node != nullptr; node = node->next) {
        ENCLOSURE_INFO *info = node->info;
        if (info == nullptr) continue;
        // Cache disks count as members too. The record handed out still belongs to the list and is
        // gone once the list is freed.
        if (HoldsId(info->diskIds, info->diskCount, diskId) || HoldsId(info->cacheIds, info->cacheCount, diskId)) {
            *ppInfo = info;
            return 0;
        }
    }
    TLIBC_ERR_SET(TLIBC_ERR_NOT_EXIST);
    return -1;
}
