// Virtual-space layers: block devices stacked on a space's own device (high
// availability, snapshot origin, flash cache), the table of layer kinds with
// their operations, the walks over it, and the status file that records which
// layers each space has.
#pragma once

#include <cstdio>
#include "tlibc_tmp_names.h"

struct SPACE_INFO;
struct TLIB_SZHASH;

// Layer ids, one bit each.
enum : int {
    VSPACE_LAYER_FCACHE = 1,
    VSPACE_LAYER_SNAPSHOT_ORG = 2,
    VSPACE_LAYER_HA = 4,
    VSPACE_LAYER_ALL = 7,
};

// Actions asked of TERVVSpaceCanDo and of a row's CanDo.
enum : int {
    VSPACE_ACTION_CREATE = 0,
    VSPACE_ACTION_DELETE = 1,
    VSPACE_ACTION_LOAD = 2,
    VSPACE_ACTION_UNLOAD = 3,
    VSPACE_ACTION_ONLINE_RESIZE = 11,
    VSPACE_ACTION_CHANGE = 12,
};

// Bits of a change request.
enum : int {
    VSPACE_CHANGE_REFERENCE = 1,
    VSPACE_CHANGE_RAID_UUID = 2,
};

// A layer's result when it had nothing to change (Change), or has no Create.
#define VSPACE_NOTHING_DONE (-99)

// Devices are paths of up to 127 characters.
#define VSPACE_DEV_LEN 128

#define VSPACE_LAYER_STATUS_FILE TLIBC_TMP_LAYER_STATUS
#define VSPACE_LAYER_LOCK_FILE TLIBC_TMP_LAYER_LOCK
#define VSPACE_LAYER_CONF_DIR "/etc/space"
#define VSPACE_LAYER_CONF_FILE VSPACE_LAYER_CONF_DIR "/vspace_layer.conf"

// Item names of a layer table besides the layer names.
#define VSPACE_ITEM_SPACE "SPACE"
#define VSPACE_ITEM_REFERENCE "REFERENCE"
#define VSPACE_ITEM_UUID "UUID"

// ---- operation records ----

// Create and Load: build the layer on szDevice.
struct VSPACE_LOAD_REQ {
    const char *szDevice;
    SPACE_INFO *pSpace;
    void *pConf;
};
struct VSPACE_DELETE_REQ {
    const char *szLayerDev;
    SPACE_INFO *pSpace;
    const char *szUnderDev;
};
struct VSPACE_UNLOAD_REQ {
    const char *szLayerDev;
    SPACE_INFO *pSpace;
};
struct VSPACE_CHANGE_REQ {
    int flags;
    SPACE_INFO *pSpace;
    const char *szUUID;
    const char *szNewRaidUUID;
    const char *szNewReference;
};
struct VSPACE_RESIZE_REQ {
    SPACE_INFO *pSpace;
    const char *szUnderDev;
};
struct VSPACE_STATUS_REQ {
    void *pReserved;
    SPACE_INFO *pSpace;
};
struct VSPACE_CANDO_REQ {
    int spaceType;
    void *pConf;
    int action;
    int isCreate;  // 1 when the action is create, else 0
};
struct VSPACE_CONF_SEARCH_REQ {
    SPACE_INFO *pSpace;
    void *pConfList;
};

// One kind of layer. A missing operation is null and never called.
struct VSPACE_LAYER_IMPL_ROW {
    int id;
    const char *name;
    int (*Create)(const VSPACE_LAYER_IMPL_ROW *, const VSPACE_LOAD_REQ *, char *szOutDev);
    int (*Delete)(const VSPACE_LAYER_IMPL_ROW *, const VSPACE_DELETE_REQ *);
    int (*Load)(const VSPACE_LAYER_IMPL_ROW *, const VSPACE_LOAD_REQ *, char *szOutDev);
    int (*Unload)(const VSPACE_LAYER_IMPL_ROW *, const VSPACE_UNLOAD_REQ *);
    int (*Change)(const VSPACE_LAYER_IMPL_ROW *, const VSPACE_CHANGE_REQ *);
    int (*OnlineResize)(const VSPACE_LAYER_IMPL_ROW *, const VSPACE_RESIZE_REQ *);
    int (*StatusGet)(const VSPACE_LAYER_IMPL_ROW *, const VSPACE_STATUS_REQ *, int *pAlive);
    int (*Init)(const VSPACE_LAYER_IMPL_ROW *, int phase);
    int (*CanDo)(const VSPACE_LAYER_IMPL_ROW *, const VSPACE_CANDO_REQ *);
    int (*IsSupported)(const VSPACE_LAYER_IMPL_ROW *);
    int (*ConfSearch)(const VSPACE_LAYER_IMPL_ROW *, const VSPACE_CONF_SEARCH_REQ *, void **ppConf);
    void *(*ConfGet)(const VSPACE_LAYER_IMPL_ROW *);
    void (*ConfFree)(const VSPACE_LAYER_IMPL_ROW *, void *pConfList);
    int (*Extra)(const VSPACE_LAYER_IMPL_ROW *);
};

// Bottom layer first; ended by a row whose id is 0.
extern const VSPACE_LAYER_IMPL_ROW VSPACE_LAYER_IMPL[];

// One item of a parsed status-file entry.
struct VSPACE_LAYER_ENTRY {
    int type;  // the layer id of the item's name, -1 for any other name
    char *szName;
    char *szValue;
    VSPACE_LAYER_ENTRY *pNext;
};
void TERVVSpaceLayerEntryListFree(VSPACE_LAYER_ENTRY *pList);

struct VSPACE_CHANGE_INFO {
    int flags;  // VSPACE_CHANGE_*
    SPACE_INFO *pSpace;
    const char *szNewReferencePath;
    const char *szNewRaidUUID;
    int (*pHook)(int stage, void *pData);  // not called: a change keeps the layers up
};

// One row's configuration list; an array of them ends with id 0.
struct VSPACE_CONF_ENTRY {
    int id;
    void *pConfList;
};

// ---- table lookups ----

const VSPACE_LAYER_IMPL_ROW *TERVVSpaceImplGet(int id);
const char *TERVVSpaceImplNameGet(int id);
void *TERVVSpaceImplConfGetById(int id);
void *TERVVSpaceImplConfSearchById(int id, const VSPACE_CONF_SEARCH_REQ *pReq);
void TERVVSpaceImplConfFreeById(int id, void *pConfList);
// 0 when a row of the mask has no OnlineResize, else 1.
int TERVVSpaceImplCanOnlineResize(int mask);
int TERVVSpaceImplLayerValueGet(const TLIB_SZHASH *pTable, int id, char *szBuf, int size);
int TERVVSpaceImplTopPathGet(const TLIB_SZHASH *pTable, char *szBuf, int size);
int TERVVSpaceImplSpaceInfoFill(const TLIB_SZHASH *pTable, SPACE_INFO *pSpace);
int TERVVSpaceImplUnderPathGet(int id, const TLIB_SZHASH *pTable, char *szBuf, int size);

// ---- walks and single-layer steps ----

// Mode of TERVVSpaceImplUnloadAbove: what the out device becomes.
enum : int {
    VSPACE_UNLOAD_ABOVE_UNDER = 1,  // the device below the id
    VSPACE_UNLOAD_ABOVE_OWN = 2,    // the id's own device
};

int TERVVSpaceImplUnloadAbove(const char *szUUID, SPACE_INFO *pSpace, int id, const TLIB_SZHASH *pTable, int mode,
                              char *szOutDev, int size);
int TERVVSpaceImplLoadAbove(int id, const char *szDevice, const char *szUUID, SPACE_INFO *pSpace,
                            TLIB_SZHASH *pTable, char *szOutDev, int size);
int TERVVSpaceImplChange(SPACE_INFO *pSpace, int flags, const char *szNewReference, const char *szUUID,
                         const char *szNewRaidUUID, int mask);
int TERVVSpaceImplOnlineResize(SPACE_INFO *pSpace, int mask, const TLIB_SZHASH *pTable, char *szOutDev, int size);
int TERVVSpaceImplCreateById(int id, const char *szUnderDev, SPACE_INFO *pSpace, void *pConf, TLIB_SZHASH **ppTable,
                             char *szOutDev, int size);
int TERVVSpaceImplDeleteById(int id, const char *szLayerDev, SPACE_INFO *pSpace, TLIB_SZHASH **ppTable,
                             char *szOutDev, int size);
int TERVVSpaceImplUnloadById(int id, const char *szLayerDev, SPACE_INFO *pSpace, TLIB_SZHASH **ppTable,
                             char *szOutDev, int size);
int TERVVSpaceImplLoadById(int id, SPACE_INFO *pSpace, const char *szUnderDev, void *pConf, TLIB_SZHASH **ppTable,
                           char *szOutDev, int size);
int TERVVSpaceImplLoadOrCreate(const VSPACE_LAYER_IMPL_ROW *pRow, const char *szUnderDev, SPACE_INFO *pSpace,
                               void *pConf, TLIB_SZHASH **ppTable, char *szOutDev, int size);
int TERVVSpaceImplUnloadChecked(const VSPACE_LAYER_IMPL_ROW *pRow, const char *szLayerDev, SPACE_INFO *pSpace,
                                TLIB_SZHASH **ppTable);
int TERVVSpaceImplUnloadAll(const char *szSpacePath, TLIB_SZHASH **ppTable, char *szOutDev, int size, int *pMask);
int TERVVSpaceImplLayerSetAndFill(const char *szKey, const TLIB_SZHASH *pTable, SPACE_INFO *pSpace, char *szOutDev,
                                  int size);

// ---- status file and lock ----

enum : int {
    VSPACE_LOCK_SHARED = 1,
    VSPACE_LOCK_EXCLUSIVE = 2,
};

int TERVVSpaceLayerLock(int mode, FILE **ppLock);
void TERVVSpaceLayerUnlock(FILE **ppLock);
// The status file opened with the mode under the exclusive lock, or null.
FILE *TERVVSpaceLayerOpen(FILE **ppLock, const char *szMode);
// Closes the file (archived when it was open for writing) and the lock.
void TERVVSpaceLayerClose(FILE *fp, FILE **ppLock);
// Copies the status file over the stored one (its folder made when
// missing; a failed copy is logged). -1 only when the copy cannot be run.
int TERVVSpaceLayerArchive();
int TERVVSpaceLayerEntryParse(const char *szEntry, TLIB_SZHASH **ppTable, VSPACE_LAYER_ENTRY **ppList);
// A new text the caller frees, or null for an empty table.
char *TERVVSpaceLayerEntryToStr(const TLIB_SZHASH *pTable);
// The line of the key, or (null key) the line whose "SPACE" is the space's
// path. 0, or -1 (none: 0x2000).
int TERVVSpaceLayerGet(const char *szFile, const char *szKey, const SPACE_INFO *pSpace, TLIB_SZHASH **ppTable,
                       VSPACE_LAYER_ENTRY **ppList);
int TERVVSpaceLayerSet(const char *szKey, const TLIB_SZHASH *pTable);
// Null key: the whole file.
int TERVVSpaceLayerDelete(const char *szKey, int archive);

// ---- lookups ----

int TERVVSpaceInfoCheck(SPACE_INFO *pSpace);
int TERVVSpaceLayerNumGet(SPACE_INFO *pSpace, int *pMask);
// With a reference path the lines are matched on "REFERENCE", else on "SPACE".
int TERVVSpaceLayerPathGet(int id, const char *szReferencePath, const char *szSpacePath, char *szBuf, int size);
int TERVVSpaceLayerSpacePathGet(const char *szDevice, char *szBuf, int size);
int TERVVSpaceLayerInit(const SPACE_INFO *pSpace, TLIB_SZHASH **ppTable);
int TERVVSpaceCommonInputGet(const SPACE_INFO *pSpace, char **ppUUID, TLIB_SZHASH **ppTable);

// ---- stack operations ----

int TERVVSpaceCreate(SPACE_INFO *pSpace, int id, void *pConf, char *szTopDev, int size);
int TERVVSpaceDelete(SPACE_INFO *pSpace, int id, char *szTopDev, int size);
int TERVVSpaceDeleteAll(SPACE_INFO *pSpace, char *szSpacePath, int size);
int TERVVSpaceChangeAll(const VSPACE_CHANGE_INFO *pInfo);
// 1 allowed, else 0; *pMustUnload tells whether the layers come down around it.
int TERVVSpaceCanDo(SPACE_INFO *pSpace, int action, int id, int *pMustUnload);
// Number of rows, with the array stored; -1.
int TERVVSpaceConfEnum(VSPACE_CONF_ENTRY **ppArray);
void TERVVSpaceConfFree(VSPACE_CONF_ENTRY *pArray);

// ---- the "HA" row, over the high-availability bridge ----

int HA_Create(const VSPACE_LAYER_IMPL_ROW *pRow, const VSPACE_LOAD_REQ *pReq, char *szOutDev);
int HA_Delete(const VSPACE_LAYER_IMPL_ROW *pRow, const VSPACE_DELETE_REQ *pReq);
int HA_Load(const VSPACE_LAYER_IMPL_ROW *pRow, const VSPACE_LOAD_REQ *pReq, char *szOutDev);
int HA_UnLoad(const VSPACE_LAYER_IMPL_ROW *pRow, const VSPACE_UNLOAD_REQ *pReq);
int HA_OnlineResize(const VSPACE_LAYER_IMPL_ROW *pRow, const VSPACE_RESIZE_REQ *pReq);
int HA_StatusGet(const VSPACE_LAYER_IMPL_ROW *pRow, const VSPACE_STATUS_REQ *pReq, int *pAlive);
int HA_Init(const VSPACE_LAYER_IMPL_ROW *pRow, int phase);
int HA_CanDo(const VSPACE_LAYER_IMPL_ROW *pRow, const VSPACE_CANDO_REQ *pReq);
int HA_IsSupported(const VSPACE_LAYER_IMPL_ROW *pRow);
int HA_ConfSearch(const VSPACE_LAYER_IMPL_ROW *pRow, const VSPACE_CONF_SEARCH_REQ *pReq, void **ppConf);
void *HA_ConfGet(const VSPACE_LAYER_IMPL_ROW *pRow);
void HA_ConfFree(const VSPACE_LAYER_IMPL_ROW *pRow, void *pConfList);
