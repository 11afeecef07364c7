// The snapshot-origin layer: a device-mapper "snapshot-origin" target named
// "vol<N>-origin" on the device of volume "/volume<N>", so that snapshots
// can be taken of the volume. Its row "SNAPSHOT_ORG" sits in the layer table
// (terv_vspace.h).
#pragma once

#include "terv_vspace.h"
#include "tlibc_tmp_names.h"

struct SPACE_INFO;

#define SNAPSHOT_ORIGIN_INIT_MARKER TLIBC_TMP_SNAPSHOT_ORIGIN_MARKER

// The device's size in 512-byte sectors; 0 when it cannot be read.
long long TERVSpaceSnapshotOriginDevSizeGet(const char *szDevice);

// Creates the origin of the volume on the device; its path goes to szOut.
int TERVSpaceSnapshotOriginCreate(const char *szDevice, const char *szReferencePath, char *szOut, int size);
// Creates the origin unless the record holds one already; the record keeps
// its path.
int TERVSpaceSnapshotOriginSet(SPACE_INFO *pSpace, const char *szDevice);
// Gives the record's origin the device's new size; nothing without one.
int TERVSpaceSnapshotOriginResize(SPACE_INFO *pSpace, const char *szDevice);
// Removes the volume's origin when its device is the expected one.
int TERVSpaceSnapshotOriginDestroy(const char *szReferencePath, const char *szExpectedDev);
// Removes the record's origin and clears it in the record.
int TERVSpaceSnapshotOriginDelete(SPACE_INFO *pSpace);
// Records the origins that exist for the volume spaces of the list.
int TERVSpaceSnapshotOriginFill(SPACE_INFO *pList);
// Once per boot: removes origins left from before. Always 0.
int TERVSpaceSnapshotOriginInit();

// The origin layer of one space, through the layer stack.
int TERVSpaceSnapshotOriginAdd(SPACE_INFO *pSpace);
int TERVSpaceSnapshotOriginRemove(SPACE_INFO *pSpace);
// Switches origins on ("enable_snapshot_origin") and creates them on every
// volume; -1 (and the switch back off) when none could be made.
int TERVSpaceSnapshotOriginEnable();
// Removes the origin layer of every volume. 0, -1 when the volumes cannot
// be listed.
int TERVSpaceSnapshotOriginDisable();

// ---- the "SNAPSHOT_ORG" row ----

int SnapshotOrg_Create(const VSPACE_LAYER_IMPL_ROW *pRow, const VSPACE_LOAD_REQ *pReq, char *szOutDev);
int SnapshotOrg_Delete(const VSPACE_LAYER_IMPL_ROW *pRow, const VSPACE_DELETE_REQ *pReq);
int SnapshotOrg_Load(const VSPACE_LAYER_IMPL_ROW *pRow, const VSPACE_LOAD_REQ *pReq, char *szOutDev);
int SnapshotOrg_Unload(const VSPACE_LAYER_IMPL_ROW *pRow, const VSPACE_UNLOAD_REQ *pReq);
int SnapshotOrg_OnlineResize(const VSPACE_LAYER_IMPL_ROW *pRow, const VSPACE_RESIZE_REQ *pReq);
int SnapshotOrg_StatusGet(const VSPACE_LAYER_IMPL_ROW *pRow, const VSPACE_STATUS_REQ *pReq, int *pAlive);
int SnapshotOrg_Init(const VSPACE_LAYER_IMPL_ROW *pRow, int phase);
int SnapshotOrg_CanDo(const VSPACE_LAYER_IMPL_ROW *pRow, const VSPACE_CANDO_REQ *pReq);
int SnapshotOrg_IsSupported(const VSPACE_LAYER_IMPL_ROW *pRow);
int SnapshotOrg_ConfSearch(const VSPACE_LAYER_IMPL_ROW *pRow, const VSPACE_CONF_SEARCH_REQ *pReq, void **ppConf);
void *SnapshotOrg_ConfGet(const VSPACE_LAYER_IMPL_ROW *pRow);
void SnapshotOrg_ConfFree(const VSPACE_LAYER_IMPL_ROW *pRow, void *pConfList);
