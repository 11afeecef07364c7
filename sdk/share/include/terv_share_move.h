// Moving a share's folder to another volume through the staging folder
// "@tmp" of the destination volume, setting folders aside before they are
// erased, and removing folder trees below a volume.
#pragma once

#include "terv_copy.h"

// Modes of TERVShareMove.
enum {
    SHARE_MOVE_TO_TMP = 1,      // copy the old folder into the staging folder
    SHARE_MOVE_FROM_TMP = 2,    // staging folder to the new path, old folder removed
    SHARE_MOVE_VIA_TMP = 3,     // 1, then 2
    SHARE_MOVE_TMP_REMOVE = 4,  // remove the staging folder of the new path
    SHARE_MOVE_DIRECT = 8,      // copy straight to the new path, old folder set aside and removed
};

// 0, or -1 with the error state; other modes give -1 and set nothing. Mode
// 4 uses only the new path. The options (or null) go to the tree copy with
// blMove 0 and blCopyAcl 1.
int TERVShareMove(const char *szOldPath, const char *szNewPath, int mode, const TERV_COPY_OPTS *pOpts);

// Renames the folder to "<volume>/@tmp/<rest>.<seconds>" and writes that
// name into the buffer. 0 or -1.
int TERVShareMove2Tmp(const char *szPath, char *szBuf, int cbBuf);

// Removes the folder tree when the path begins with "/volume" and is a
// folder and bit 0 of the mode is clear. 1 (a failed removal sets 0x0B00),
// or -1 for bad arguments.
int SHAREIRemoveDir(const char *szPath, int mode);

// Makes the path an empty folder of the mode; with blKeep an existing
// folder stays as it is. 0 or -1.
int TERVShareSetDestFolder(const char *szPath, int blKeep, int mode);
