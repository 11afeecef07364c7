// LVM volume groups ("/dev/vg%d") and their logical volumes, driven through
// the LVM tools and read from their reports. No operation takes a lock:
// callers that change a group others may use hold the volume-group storage
// lock.
#pragma once

#include <cstdint>

struct TLIB_SZLIST;

// One logical volume; lists are linked through pNext, appended at the tail.
struct LVM_LV_INFO {
    char szName[128];         // "lv" for the volume of a volume space
    char szPath[257];         // group path, "/" and the name
    char szUUID[256];
    char szMapperPath[269];   // "/dev/mapper/<group>-<volume>"
    char szReference[1024];   // volume mount path or iSCSI target it serves as
    int kind;                 // 1 volume, 2 iSCSI target
    uint64_t ullSize;         // bytes
    LVM_LV_INFO *pNext;
};

// The volume group a space holds.
struct LVM_VG_INFO {
    int useCount;             // holders; the free only drops one use while above 1
    char szName[64];          // "vg1"
    char szPath[128];         // "/dev/vg1"
    char szUUID[256];
    int designedPVCount;
    uint64_t ullTotalSize;    // bytes
    uint64_t ullFreeSize;
    uint64_t ullPESize;
    int status;               // 1 "normal", else 0
    TLIB_SZLIST *pPVList;     // physical-volume device paths
    LVM_LV_INFO *pLVList;
};

// One group as "vgs" reports it.
struct LVM_VG_SB {
    char szName[64];
    char szPath[128];         // "/dev/" and the name
    char szUUID[256];
    uint64_t ullSize;         // bytes
    uint64_t ullFree;
    uint64_t ullExtentSize;
    TLIB_SZLIST *pPVList;
    LVM_LV_INFO *pLVList;
};

struct LVM_VG_SB_LIST {
    LVM_VG_SB *pVG;
    LVM_VG_SB_LIST *pNext;
};

// One physical volume as "pvs" reports it.
struct LVM_PV_SB {
    char szPVName[128];
    char szVGPath[128];       // "/dev/" and the group name, only for names beginning "vg"
    char szVGUUID[256];
    int pvCount;              // the group's number of physical volumes
};

struct LVM_PV_SB_LIST {
    LVM_PV_SB *pPV;
    LVM_PV_SB_LIST *pNext;
};

struct LVM_PATH_INFO {
    int vgNumber;
    char szVGPath[128];       // "/dev/vg%d"
    char szVGName[64];        // "vg%d"
    char szLVName[257];       // empty when the path names only the group
};

// Criteria of TERVLvmVGSBListSearch; either may be null.
struct LVM_VG_SEARCH {
    const char *szUUID;
    const char *szPVName;
};

// ---- records ----

LVM_VG_INFO *TERVLvmVGInfoAlloc();
void TERVLvmVGInfoFree(LVM_VG_INFO *pVG);
LVM_LV_INFO *TERVLvmLVInfoAlloc();
// A copy of every node; null when an allocation fails (nothing is left).
LVM_LV_INFO *TERVLvmLVInfoListCopy(const LVM_LV_INFO *pList);
void TERVLvmLVInfoListFree(LVM_LV_INFO *pList);
// Appends the node at the tail (its pNext cleared); 0, or -1 for null arguments.
int TERVLvmLVInfoListAppend(LVM_LV_INFO **ppList, LVM_LV_INFO *pLV);

LVM_VG_SB *TERVLvmVGSBAlloc();
void TERVLvmVGSBFree(LVM_VG_SB *pVG);
void TERVLvmVGSBListFree(LVM_VG_SB_LIST *pList);
// Inserts a node for the record at the head; 0 or -1.
int TERVLvmPVSBListPush(LVM_PV_SB_LIST **ppList, LVM_PV_SB *pPV);
void TERVLvmPVSBListFree(LVM_PV_SB_LIST *pList);

// ---- queries ----

// The number of groups (the list is stored only when above 0), or -1.
int TERVLvmVGSBEnum(LVM_VG_SB_LIST **ppList);
int TERVLvmVGSBEnumLV(const char *szVGPath, LVM_LV_INFO **ppList);
int TERVLvmVGSBEnumPV(const char *szVGPath, TLIB_SZLIST **ppList);
// 1 found, 0 not found (*ppVG null), -1 for null criteria or out.
int TERVLvmVGSBListSearch(LVM_VG_SB_LIST *pList, const LVM_VG_SEARCH *pSearch, LVM_VG_SB **ppVG);
// The number of physical volumes, or -1.
int TERVLvmPVSBEnum(LVM_PV_SB_LIST **ppList);
int TERVLvmPVScan();
// 0 and "/dev/<group>/<volume>" of the first logical volume on the device; -1.
int TERVLvmGetLVPath(const char *szDevPath, char *szLVPath, int size);
int TERVLvmLVUUIDGet(const char *szLVPath, char *szUUID, int size);
int TERVLvmPathParse(const char *szPath, LVM_PATH_INFO *pInfo);

// ---- changes ----

int TERVLvmVGActivate(const char *szVGPath);    // null: every group
int TERVLvmVGDeactivate(const char *szVGPath);  // null: every group
int TERVLvmPVCreate(const char *szDevPath);
int TERVLvmPVRemove(const char *szDevPath);
int TERVLvmVGExpand(const char *szVGPath, const char *szDevPath);
int TERVLvmVGRemove(const char *szVGPath);
// Size in megabytes; 0 takes every free extent of the group.
int TERVLvmLVExpand(const char *szVGPath, const char *szLVName, uint64_t ullSizeMB);
int TERVLvmLVRemove(const char *szVGPath, const char *szLVName);
// Removes the group, the listed physical volumes (or none) and the group's
// device entries; 0 even when those commands fail, -1 for a null path.
int TERVLvmRemove(const char *szVGPath, TLIB_SZLIST *pPVList);
void TERVLvmRemoveDev(const char *szVGPath);
// Unmounts and removes the logical volumes on the device, their group and
// the physical volume; 0 (also when there is none), -1.
int TERVLvmRmLVPath(const char *szDevPath);
// Removes the physical volumes (and their groups) left on the server's
// disks; 0, -1.
int TERVLvmOrphanPVRemove();
