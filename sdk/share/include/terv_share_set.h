// Creating, changing and deleting shares.
#pragma once

#include "terv_share_record.h"

struct TERV_COPY_OPTS;
struct TLIB_MRESULT;

// Null old name: creates the share of the record; otherwise changes the share
// of that name into the record. 0, or -1 with the error state.
int TERVShareSet(const char *szOldName, TERV_SHARE *pShare, const TERV_COPY_OPTS *pOpts);

// Deletes the named shares; *ppResult (from TLIBCMResultAlloc) is resized
// and gets one code per name: 0 deleted, 0x2A00 not deleted, else why.
// Clean data 1 sets the folders aside and erases them in the background;
// other values keep them. 0 when a share was deleted and no follow-up
// failed, else -1.
int TERVShareDelete(const char **pszNames, int count, int cleanData, TLIB_MRESULT **ppResult);
