// Creating a share or changing an existing one.
#pragma once

#include "terv_share_record.h"

struct TERV_COPY_OPTS;

// Null old name: creates the share of the record; otherwise changes the share
// of that name into the record. 0, or -1 with the error state.
int TERVShareSet(const char *szOldName, TERV_SHARE *pShare, const TERV_COPY_OPTS *pOpts);
