// The space map "/tmp/space/space_mapping.xml": every storage space with its
// device, volume group and md arrays, and the volumes or iSCSI targets it
// serves. A copy with the arrays' member disks goes to "/etc/space" as a
// history. Other programs read the file: the writer keeps its lines exactly.
#pragma once

#include <cstdio>
#include "tlibc_tmp_names.h"

struct LVM_LV_INFO;
struct LVM_VG_INFO;
struct RAID_INFO;
struct SPACE_INFO;
struct SPACE_META;
struct _xmlNode;

#define SPACE_MAP_FILE TLIBC_TMP_SPACE_DIR "/space_mapping.xml"
#define SPACE_MAP_TMP_FILE TLIBC_TMP_SPACE_DIR "/space_mapping.xml.tmp"
#define SPACE_HISTORY_DIR "/etc/space"
#define SPACE_HISTORY_PREFIX "space_history"
#define SPACE_HISTORY_KEEP 20

// Detail levels.
enum : int {
    SPACE_MAP_DETAIL_MAP = 1,
    SPACE_MAP_DETAIL_HISTORY = 2,  // with the member disks of each array
};

struct SPACE_MAP_WRITER {
    FILE *fp;
    int detail;
};

// Writes the whole tree. 0, or -1 for a null writer or stream.
int SpaceMapXmlWrite(SPACE_MAP_WRITER *pWriter, const SPACE_INFO *pList);

// The pieces of the writer. Attribute values are escaped.
void SpaceMapIndent(FILE *fp, int depth);
int SpaceMapRaidWrite(SPACE_MAP_WRITER *pWriter, int depth, const RAID_INFO *pRaid);
using SPACE_MAP_ELEMENT_WRITER = int (*)(FILE *fp, int depth, const char *szPath, const char *szDevPath);
// The element of each logical volume of the type (1 volume, 2 iSCSI target).
int SpaceMapLVListWrite(FILE *fp, int depth, int lvType, SPACE_MAP_ELEMENT_WRITER pWrite, const LVM_VG_INFO *pVG,
                        const LVM_LV_INFO *pList);
int SpaceMapVolumeWrite(FILE *fp, int depth, const char *szPath, const char *szDevPath);
int SpaceMapIscsiTrgWrite(FILE *fp, int depth, const char *szPath, const char *szDevPath);
int SpaceMapVolumesBegin(FILE *fp, int depth);
int SpaceMapVolumesEnd(FILE *fp, int depth);
int SpaceMapIscsiTrgsBegin(FILE *fp, int depth);
int SpaceMapIscsiTrgsEnd(FILE *fp, int depth);

// Replaces the map under "lock_space", writes a history copy (the newest 20
// are kept) and the space meta file. 0 or -1; a failed write leaves the old
// file in place.
int SpaceMapFileWrite(const SPACE_INFO *pList, const SPACE_META *pMetaList);

// The spaces of a map file into *ppHead: their number (0 for a missing
// file), or -1.
int TERVSpaceMapFileParse(const char *szPath, SPACE_INFO **ppHead);

// The pieces of the parser: one element into the space.
int SpaceMapRaidParse(_xmlNode *pNode, SPACE_INFO *pSpace);
int SpaceMapVolumeParse(_xmlNode *pNode, SPACE_INFO *pSpace);
int SpaceMapIscsiTrgParse(_xmlNode *pNode, SPACE_INFO *pSpace);
// Adds a logical volume of the type to a pool's volume group. 0 or -1.
int SpaceMapLVAdd(SPACE_INFO *pSpace, int lvType, const char *szPath, const char *szDevPath);

// Rebuilds the map and the space meta file from the arrays, their disks'
// super blocks and the volume groups. The number of spaces written, or -1
// (nothing written).
int TERVSpaceMapFileDump();

struct TERV_BLOCK;

// Takes over from the current (previous) spaces the one that holds the
// array, unless the built list has its path: 1 taken (*ppSpace, map form),
// 0 none, -1 when the spaces cannot be enumerated.
int SpaceMapSpaceCarryOver(const RAID_INFO *pRaid, const SPACE_INFO *pBuilt, SPACE_INFO **ppSpace);
// 1 when the list holds a space with the record's szPath.
int SpaceMapListHasPath(const SPACE_INFO *pList, const SPACE_INFO *pSpace);
// Appends the space's meta from its block (reuse id and description). 0 or -1.
int SpaceMapMetaFromBlock(const SPACE_INFO *pSpace, const TERV_BLOCK *pBlock, SPACE_META **ppMetas);
