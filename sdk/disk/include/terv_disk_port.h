// Where a disk hangs, told from its kernel block-device name, and what the
// name says (disk number, container, partition, SAS enclosure).
#pragma once

struct TLIB_SZLIST;
struct ENCLOSURE_INFO;

typedef int DISK_PORT_TYPE;
enum : int {
    DISK_PORT_NOT_FOUND = 0,  // fits no rule; also the error result
    DISK_PORT_INTERNAL = 1,
    DISK_PORT_ESATA = 2,
    DISK_PORT_EUNIT = 3,      // behind an eSATA port multiplier, or a SAS expansion enclosure
    DISK_PORT_USB = 4,
    DISK_PORT_BOOT = 5,       // "tervboot"
    DISK_PORT_ISCSI = 6,
    DISK_PORT_CACHE = 7,
    DISK_PORT_NONE = 8,       // on none of the configured ports
};

// Container bits of DISK_PATH_INFO.cnr.
enum : int {
    DISK_CNR_INTERNAL = 1,
    DISK_CNR_EUNIT = 2,
    DISK_CNR_USB = 4,
    DISK_CNR_ESATA = 8,
    DISK_CNR_CACHE = 32,
};

struct DISK_PATH_INFO {
    int idx;     // disk number in its container, from 1
    int cnr;     // container bit; 1 when the port type has none
    int cnrIdx;  // port letter number of an expansion unit ("sd" names); else 0
    int partNo;  // 0 for the whole disk
    int encId;   // SAS enclosure id from the id mapping; 0 without SAS
};

// The port type of a name with or without "/dev/" and a partition number;
// 0 when it fits none or cannot be told.
DISK_PORT_TYPE TERVExternalDiskPortCheck(const char *szName);

// 0 and every field filled; -1 (record untouched) on failure.
int TERVDiskPathParse(const char *szName, DISK_PATH_INFO *pInfo);

// 0 and the type's container bit; -1 with *pCnr untouched for a type that
// has none.
int TERVDiskContainerTypeGet(DISK_PORT_TYPE type, int *pCnr);

// SAS models. Every output but the port type may be null; with pEncId the
// disk is found through the enclosure list, without it through the kernel's
// SAS topology, and in either case through the snapshot when that fails.
int TERVDiskSASPathParse(const char *szName, int *pIdx, int *pEncId, int *pPartNo, DISK_PORT_TYPE *pType);
// The same answer from the enclosure snapshot file alone.
int TERVDiskSASPathParseBySnapshot(const char *szName, int *pIdx, int *pEncId, DISK_PORT_TYPE *pType);
// The bay number of a disk id in one enclosure (cache bays after the disk
// bays) and its port type. 0 or -1.
int TERVEnclosureDiskNumberGet(const ENCLOSURE_INFO *pEnc, int diskId, int *pIdx, DISK_PORT_TYPE *pType);

// Every disk name the expansion units report, each followed by one blank;
// with openCheck only those whose device opens read-write. 0 when at least
// one name was written; -1 otherwise, with 0xBE00 when the buffer is full.
int TERVExternalDiskPortEnumEunit(int openCheck, char *szBuf, int size);

// The names under /sys/block on the given kind of port, pushed onto the list
// and sorted in byte order. 0 or -1.
int TERVExternalDiskPortEnum(DISK_PORT_TYPE type, TLIB_SZLIST **ppList);

// The same names as text, each followed by one blank, cut at the buffer's
// end. 0 or -1.
int TERVExternalDiskPortEnumSimple(DISK_PORT_TYPE type, char *szBuf, int size);
