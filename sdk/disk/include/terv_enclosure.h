// SAS enclosures: the built-in model table, enclosure records and lists,
// their flat form (the cached list and the shared snapshot), discovery from
// sysfs and SMP, and the ordering along the cabling.
#pragma once

#include <cstdint>
#include "tlibc_tmp_names.h"

struct TLIB_SZLIST;

// Phy codes of the model table: 0 unused, 1 to 4 a member of wide port 1 to
// 4, 6 to 17 disk bay code - 5, 19 and 20 cache bay code - 18.
enum : int {
    TERV_ENC_MODEL_NONE = 0,
    TERV_ENC_MODEL_INTERNAL = 1,   // the server's own enclosure
    TERV_ENC_MODEL_EXPANSION = 2,  // an expansion enclosure
};

#define TERV_ENC_SNAPSHOT_FILE TLIBC_TMP_ENC_SNAPSHOT
#define TERV_ENC_ID_MAPPING_FILE TLIBC_TMP_ENC_ID_MAPPING

struct ENCLOSURE_MODEL_INFO {
    char modelName[64];   // compared with "vendor_id-product_id" of an expander
    int modelId;
    int isInternal;
    int phyCount;
    int diskCount;        // disk bays
    int cacheCount;       // cache bays
    int portCount;        // wide ports
    int bayCount;         // length of bayCodes
    int spec1, spec2, spec3, spec4;
    int *phyCodes;        // phyCount codes, by phy
    int *bayCodes;        // bayCount codes, in bay order
    int *portDownLink;    // portCount flags, by wide port
};

struct ENCLOSURE_EXPANDER {
    int present;                 // 1 when filled
    uint64_t sasAddress;
    char sesNode[32];            // SCSI generic node of its enclosure services, e.g. "sg3"
    char name[64];               // sysfs expander name
    char model[64];
    ENCLOSURE_EXPANDER *next;    // always null
};

struct ENCLOSURE_PORT {
    int remoteCode;       // phy code at the far end: 1 to 4, 0 = not linked
    uint64_t sasAddress;  // expander at the far end, 0 = none
    int valid;            // 1, or 0 once marked by WidePortInvalidSet
    int downLink;         // the model's portDownLink
};

struct ENCLOSURE_INFO {
    int isInternal;
    int modelId;
    int spec1;
    int spec3;
    int diskCount;
    int portCount;
    uint64_t sasAddress;  // of the enclosure's expander
    char model[64];
    int spec4;
    int spec2;
    int *diskIds;         // diskCount disk ids by bay (sas12 is 12), 0 = empty
    int cacheCount;
    int *cacheIds;        // cacheCount disk ids by cache bay
    ENCLOSURE_EXPANDER expander;
    ENCLOSURE_PORT *ports;  // portCount entries
};

struct ENCLOSURE_LIST {
    ENCLOSURE_INFO *info;
    ENCLOSURE_LIST *next;
    int notReady;  // 1 on every node when some enclosure could not be read
};

// One phy of a DISCOVER LIST answer.
struct SMP_PHY_INFO {
    int phyIdx;
    uint64_t sasAddress;  // attached SAS address
    int attachedPhy;
    int deviceType;       // 1 end device, 2 expander
    SMP_PHY_INFO *next;
};

// ---- model table ----

int TERVEnclosureModelInfoGet(int modelId, ENCLOSURE_MODEL_INFO **ppModel);
void TERVEnclosureModelInfoFree(ENCLOSURE_MODEL_INFO *pModel);
int TERVEnclosureModelInfoIntGet(int modelId, int phyIdx);
int TERVEnclosureModelMaxDiskGet(int modelId);
int TERVEnclosureExpanderModelGet(const char *szExpander, char *szBuf, int cbBuf);
int TERVEnclosureModelIdGet(const char *szExpander);
int TERVEnclosureFileContentGet(const char *szPath, char *szBuf, int cbBuf);

// ---- records and lists ----

int TERVEnclosureInfoInit(ENCLOSURE_INFO **ppInfo, int modelId);
void TERVEnclosureInfoFree(ENCLOSURE_INFO *pInfo);
int TERVEnclosureListInit(ENCLOSURE_LIST **ppList);
void TERVEnclosureListFree(ENCLOSURE_LIST *pList);
int TERVEnclosurePortCountGet(const ENCLOSURE_INFO *pInfo);
int TERVEnclosureIsInternal(const ENCLOSURE_INFO *pInfo);
int TERVEnclosureHandlerSelect(const ENCLOSURE_INFO *pInfo, char *szBuf, int cbBuf);
int TERVEnclosureIdGet(const ENCLOSURE_INFO *pInfo, int *pId);
int TERVEnclosureListFindByDiskId(ENCLOSURE_LIST *pList, ENCLOSURE_INFO **ppInfo, int diskId);

// ---- flat lists: nodes, infos, tables and ids in one heap block ----

int TERVEnclosureListSerialize(const ENCLOSURE_LIST *pList, void *pBuf, int cbBuf);
int TERVEnclosureListPack(ENCLOSURE_LIST *pFlat);
int TERVEnclosureListUnpack(ENCLOSURE_LIST *pFlat);
int TERVEnclosureFlatInfoSize(const ENCLOSURE_INFO *pInfo);
int TERVEnclosureFlatListCheck(const ENCLOSURE_LIST *pFlat);
int TERVEnclosureFlatListFree(ENCLOSURE_LIST *pFlat);
int TERVEnclosureCacheListFree(ENCLOSURE_LIST *pFlat);
int TERVEnclosureSnapshotListFree(ENCLOSURE_LIST *pFlat);
int TERVEnclosureSnapshotIdGet(const ENCLOSURE_INFO *pInfo, int *pId);
int TERVEnclosureListSnapshotGet(ENCLOSURE_LIST **ppFlat);

// ---- discovery ----

int TERVEnclosureExpanderEnum(TLIB_SZLIST **ppList);
int TERVEnclosureSASAddressGet(const char *szPath, uint64_t *pAddress);
int TERVSESExpanderDevNodeGet(const char *szExpander, char *szBuf, int cbBuf);
int TERVEnclosureExpanderInfoGet(const char *szExpander, ENCLOSURE_EXPANDER *pExpander);
int TERVSMPExpanderPhyEnum(uint64_t sasAddress, SMP_PHY_INFO **ppList);
int TERVSMPPhyListFree(SMP_PHY_INFO *pList);
int TERVEnclosureInfoGet(const char *szExpander, ENCLOSURE_INFO *pInfo);
int TERVEnclosureListEnum(ENCLOSURE_LIST **ppList);

// ---- cabling ----

int WidePortInvalidSet(ENCLOSURE_INFO *pInfo, int portIdx);
int TERVEnclosureEnumByValidLink(ENCLOSURE_LIST **ppList, int *pComplete);
int TERVEnclosureSerializedListGet(ENCLOSURE_LIST **ppFlat);
int TERVEnclosureListCacheGet(ENCLOSURE_LIST **ppFlat);
