// The layer walks and stack operations over a given row table. The public
// TERVVSpace* functions pass VSPACE_LAYER_IMPL; tests pass rows of their own.
#pragma once

#include <string>

#include "terv_vspace.h"

namespace terv_storage {

using Rows = const VSPACE_LAYER_IMPL_ROW *;

// The row of the id, or null (logged).
Rows RowGet(Rows rows, int id);
// The number of rows before the end row.
int RowCount(Rows rows);
// The layer's value in the table, or null when the table lacks it.
const char *LayerValue(const TLIB_SZHASH *pTable, Rows row);

void *ConfGetById(Rows rows, int id);
void *ConfSearchById(Rows rows, int id, const VSPACE_CONF_SEARCH_REQ *pReq);
void ConfFreeById(Rows rows, int id, void *pConfList);
int CanOnlineResize(Rows rows, int mask);
int LayerValueGet(Rows rows, const TLIB_SZHASH *pTable, int id, char *szBuf, int size);
int TopPathGet(Rows rows, const TLIB_SZHASH *pTable, char *szBuf, int size);
int SpaceInfoFill(Rows rows, const TLIB_SZHASH *pTable, SPACE_INFO *pSpace);
int UnderPathGet(Rows rows, int id, const TLIB_SZHASH *pTable, char *szBuf, int size);

int UnloadAbove(Rows rows, const char *szUUID, SPACE_INFO *pSpace, int id, const TLIB_SZHASH *pTable, int mode,
                char *szOutDev, int size);
int LoadAbove(Rows rows, int id, const char *szDevice, const char *szUUID, SPACE_INFO *pSpace, TLIB_SZHASH *pTable,
              char *szOutDev, int size);
int Change(Rows rows, SPACE_INFO *pSpace, int flags, const char *szNewReference, const char *szUUID,
           const char *szNewRaidUUID, int mask);
int OnlineResize(Rows rows, SPACE_INFO *pSpace, int mask, const TLIB_SZHASH *pTable, char *szOutDev, int size);
int CreateById(Rows rows, int id, const char *szUnderDev, SPACE_INFO *pSpace, void *pConf, TLIB_SZHASH **ppTable,
               char *szOutDev, int size);
int DeleteById(Rows rows, int id, const char *szLayerDev, SPACE_INFO *pSpace, TLIB_SZHASH **ppTable,
               char *szOutDev, int size);
int UnloadById(Rows rows, int id, const char *szLayerDev, SPACE_INFO *pSpace, TLIB_SZHASH **ppTable,
               char *szOutDev, int size);
int LoadById(Rows rows, int id, SPACE_INFO *pSpace, const char *szUnderDev, void *pConf, TLIB_SZHASH **ppTable,
             char *szOutDev, int size);
int LoadOrCreate(Rows rows, Rows row, const char *szUnderDev, SPACE_INFO *pSpace, void *pConf,
                 TLIB_SZHASH **ppTable, char *szOutDev, int size);
int UnloadChecked(Rows rows, Rows row, const char *szLayerDev, SPACE_INFO *pSpace, TLIB_SZHASH **ppTable);
int UnloadAll(Rows rows, const char *szSpacePath, TLIB_SZHASH **ppTable, char *szOutDev, int size, int *pMask);
int LayerSetAndFill(Rows rows, const char *szKey, const TLIB_SZHASH *pTable, SPACE_INFO *pSpace, char *szOutDev,
                    int size);

// Splits a status-file line key="entry" into its key and entry; false for a
// line of another form.
bool StatusLineSplit(const char *szLine, std::string &key, std::string &entry);

// The status file lies in world-writable "/tmp": only a regular file of
// root's or the caller's counts. Whatever else stands there (another user's
// file, a link, a FIFO) is logged and set aside, so that it reads as
// missing; a writer then makes its own file, 0644 whatever the umask (an
// own file that others may write is set back to 0644). StatusFileOpen takes
// the fopen modes "r" and "r+"; null with errno.
bool StatusFileClaim(bool toWrite);
FILE *StatusFileOpen(const char *szMode);

int EntryParse(Rows rows, const char *szEntry, TLIB_SZHASH **ppTable, VSPACE_LAYER_ENTRY **ppList);
char *EntryToStr(Rows rows, const TLIB_SZHASH *pTable);
int LayerGet(Rows rows, const char *szFile, const char *szKey, const SPACE_INFO *pSpace, TLIB_SZHASH **ppTable,
             VSPACE_LAYER_ENTRY **ppList);
int LayerSet(Rows rows, const char *szKey, const TLIB_SZHASH *pTable);

int InfoCheck(Rows rows, SPACE_INFO *pSpace);
int LayerNumGet(Rows rows, SPACE_INFO *pSpace, int *pMask);
int LayerPathGet(Rows rows, int id, const char *szReferencePath, const char *szSpacePath, char *szBuf, int size);
int LayerSpacePathGet(Rows rows, const char *szDevice, char *szBuf, int size);
int CommonInputGet(Rows rows, const SPACE_INFO *pSpace, char **ppUUID, TLIB_SZHASH **ppTable);

int Create(Rows rows, SPACE_INFO *pSpace, int id, void *pConf, char *szTopDev, int size);
int Delete(Rows rows, SPACE_INFO *pSpace, int id, char *szTopDev, int size);
int DeleteAll(Rows rows, SPACE_INFO *pSpace, char *szSpacePath, int size);
int ChangeAll(Rows rows, const VSPACE_CHANGE_INFO *pInfo);
int CanDo(Rows rows, SPACE_INFO *pSpace, int action, int id, int *pMustUnload);
int ConfEnum(Rows rows, VSPACE_CONF_ENTRY **ppArray);
void ConfFree(Rows rows, VSPACE_CONF_ENTRY *pArray);

}  // namespace terv_storage
