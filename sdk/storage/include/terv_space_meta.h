// The small files of "/tmp/space" beside the space map: the space meta file
// (description and reuse id per space) and the building files of spaces in
// progress.
#pragma once

#include "tlibc_tmp_names.h"

struct TLIB_SZLIST;

#define SPACE_TMP_DIR TLIBC_TMP_SPACE_DIR
#define SPACE_META_FILE SPACE_TMP_DIR "/space_meta.status"
#define SPACE_BUILD_FILE_PREFIX "space_building_"

struct SPACE_META {
    char szPath[128];
    char szReuseSpaceId[128];
    char szDesc[512];
    SPACE_META *pNext;
};

// A null field matches anything.
struct SPACE_META_FILTER {
    const char *szPath;
    const char *szReuseSpaceId;
    const char *szDesc;
};

SPACE_META *TERVSpaceMetaAlloc();
// Appends at the tail. 0, or -1 (0x0D00).
int TERVSpaceMetaPush(SPACE_META **ppHead, SPACE_META *pMeta);
void TERVSpaceMetaListFree(SPACE_META *pList);
// Writes the meta file from the list (caller holds "lock_space"). 0 or -1.
int TERVSpaceMetaDump2File(const SPACE_META *pList);
// The number of matching records of the meta file (0 without the file),
// with the list stored when ppHead is given; -1 on failure.
int TERVSpaceMetaEnum(const SPACE_META_FILTER *pFilter, SPACE_META **ppHead);
// The records of one space path. 0, or -1 (none: 0x2200).
int TERVSpaceMetaGet(const char *szPath, SPACE_META **ppHead);
// 1 and the first match in *ppFound (when given), or 0.
int TERVSpaceMetaSearch(const SPACE_META_FILTER *pFilter, SPACE_META *pList, SPACE_META **ppFound);

// One "space_building_<pid>_<id>" file.
struct SPACE_BUILD_FILE {
    int pid;
    int fileId;
    int space_type;
    int device_type;
    int build_task;
    int step;
    char path[257];
    TLIB_SZLIST *buildingDevices;  // owned
    TLIB_SZLIST *disks;            // owned
    char pool_path[128];
    int raid_level;
    int is_add_spare;
    char reuse_space_id[128];
    SPACE_BUILD_FILE *pNext;
    char target_space_path[257];
};

SPACE_BUILD_FILE *TERVSpaceBuildFileObjectAlloc();
void TERVSpaceBuildFileListFree(SPACE_BUILD_FILE *pList);
// The first record is the head; each later one goes right after it.
void TERVSpaceBuildFileListInsert(SPACE_BUILD_FILE **ppHead, SPACE_BUILD_FILE *pFile);
// Every building file of a living builder into *ppHead (which must be
// null); files of dead builders are deleted. 0 or -1.
int TERVSpaceBuildFileGet(SPACE_BUILD_FILE **ppHead);

// Creates "/tmp/space" (mode 0755); leaves the process's file-creation mask
// at 0. 0 or -1.
int TERVSpaceTmpFolderCreate();
