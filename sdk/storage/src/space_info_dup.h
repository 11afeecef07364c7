// The steps of the space enumeration: copies of map records refreshed from
// the live arrays and volume groups, and the comparisons and status merges
// between map and building records.
#pragma once

struct LVM_VG_INFO;
struct RAID_LIST;
struct SPACE_INFO;

// A new record holding a copy of the space (pNext cleared). A full copy gets
// refreshed copies of its arrays and volume group and its size, device type,
// state and progress from them; a bare one gets neither. Null when an
// allocation fails.
SPACE_INFO *SpaceInfoDup(const SPACE_INFO *pSpace, bool full);
// The target takes the source's status block; a source stateFlags of 0 or
// less keeps the target's flags.
void SpaceInfoStatusMerge(SPACE_INFO *pTarget, const SPACE_INFO *pSource);
// Whether building record T stands for map record S.
bool SpaceInfoSameSpace(const SPACE_INFO *pBuilding, const SPACE_INFO *pSpace);
// The arrays of the list that still exist, read again (UUIDs kept), with use
// count 1; null when none is left.
RAID_LIST *SpaceRaidListRefresh(const RAID_LIST *pList);
// A copy with use count 1 whose volumes' sizes are read from their mapper
// devices; null for null or a failed allocation.
LVM_VG_INFO *SpaceVGInfoDup(const LVM_VG_INFO *pVG);
// Whether some member of some array is partition `part` of its disk.
bool SpaceHasMemberPartition(const RAID_LIST *pList, int part);
