// Expansion units: disk enclosures behind SATA port multipliers on the
// eSATA ports. Each chip of a unit is one SCSI host whose driver gives it an
// information file ("terv_pm_info", key=value lines) and a GPIO file
// ("terv_pm_gpio"). A handle drives one chip or one unit through its table
// of operation slots; a slot may be null, so callers test it first.
#pragma once

#include "tlibc_szlist.h"

typedef struct _EBOX_HANDLE EBOX_HANDLE;

// The 30 operation slots, in this order. Results of -1 mean failure unless
// said otherwise; "in recovery" is while ErrorProcessGet reports the
// driver's error handling.
typedef struct {
    unsigned (*GpioAddrEncode)(EBOX_HANDLE *h, unsigned reg);       // address bits of a register
    unsigned (*GpioValueEncode)(EBOX_HANDLE *h, unsigned value);    // applied by WriteGpio when present
    int (*ReadGpio)(EBOX_HANDLE *h, unsigned reg, unsigned *value);  // 1 or 0
    int (*WriteGpio)(EBOX_HANDLE *h, unsigned value);                // 1 or 0
    int (*IsPowerOn)(EBOX_HANDLE *h, const unsigned *regValue);      // 1 on, 0 off
    int (*WhichFanErr)(EBOX_HANDLE *h, const unsigned *regValue);    // mask of failed fans
    int (*FanSpeedGet)(EBOX_HANDLE *h);                              // 6, 5, 4; 1 stopped, off or failed
    const char *(*UniqueGet)(EBOX_HANDLE *h);                        // "Tervalon-<model>" or "Unknown"
    int (*PowerControl)(EBOX_HANDLE *h, int on);
    int (*LedRaidReadyControl)(EBOX_HANDLE *h, int state);          // 0, 1 or 2
    int (*LedDiskStatusControl)(EBOX_HANDLE *h, int state, int index);  // state 3 off, 4 on
    int (*LedDiskStatusAllControl)(EBOX_HANDLE *h, int state);
    int (*FanControl)(EBOX_HANDLE *h, int level);                    // 1 to 9
    int (*VendorIdGet)(EBOX_HANDLE *h, char *buf, int size);
    int (*DeviceIdGet)(EBOX_HANDLE *h, char *buf, int size);
    int (*RedundantPowerStatGet)(EBOX_HANDLE *h, int *bits);         // number of bits set
    int (*DiskPathGet)(EBOX_HANDLE *h, char *buf, int size);
    int (*ErrorProcessGet)(EBOX_HANDLE *h, int *inRecovery);         // 1, or 0 on failure
    int (*HasDisk)(EBOX_HANDLE *h);
    int (*MaxDiskGet)(EBOX_HANDLE *h);
    int (*MaxFanGet)(EBOX_HANDLE *h);
    int (*Wait)(EBOX_HANDLE *h);
    int (*Signal)(EBOX_HANDLE *h);
    int (*PsuBuzzerMute)(EBOX_HANDLE *h);
    int (*PowerBtnDisableSet)(EBOX_HANDLE *h, int disable);
    int (*IsPowerBtnDisabled)(EBOX_HANDLE *h);
    int (*IsSupportPowerBtnDisable)(EBOX_HANDLE *h);
    int (*SwitchModeGet)(EBOX_HANDLE *h);                            // -2 in recovery
    int (*DeepSleepLedCtl)(EBOX_HANDLE *h, int on);
    int (*LedDiskLight)(EBOX_HANDLE *h, int on);
} EBOX_OPS;

// One chip or one unit. A unit handle's next is its first chip; each chip's
// next is the unit's following chip.
struct _EBOX_HANDLE {
    char gpioPath[4096];
    char infoPath[4096];
    int hostNo;
    int semId;  // -1 until obtained
    EBOX_HANDLE *next;
    EBOX_OPS ops;
};

// One unit (after merging) or one host (before); a singly linked list.
typedef struct _EBOX_HOST_INFO {
    char vendorId[32];
    char deviceId[32];
    char hostPath[4096];  // "/sys/class/scsi_host/hostN/"
    int hostNo;
    int unitSeq;    // from 1 by "/tmp/eunitseq"; 1 without it, 0 when it names no prefix
    int deepSleep;
    TLIB_SZLIST *disks;  // device paths in chip order
    EBOX_HANDLE handle;  // the unit handle after merging, else the chip handle
    struct _EBOX_HOST_INFO *next;
} EBOX_HOST_INFO;

// A new read-write descriptor of the hardware-control device
// "/dev/tervbios", which the caller closes; -1 with errno (the error state
// is left alone).
int TERVBiosDevOpen();

// 1 when the platform supports expansion units, else 0. Asked of the
// hardware-control device until it once says yes.
int TERVEBoxIsSupported();

// ---- information file ----

// 1 and the key's value (possibly empty); 0 for bad arguments or a missing
// key or file.
int TERVEBoxInfoKeyGet(const char *szKey, const char *szFile, char *szValue, int size);
// The handle's "EMID", "Unique", "sata_host" and "port_no"; size at least 32.
int TERVEBoxHostInfoDeviceEMIDGet(EBOX_HANDLE *h, char *buf, int size);
int TERVEBoxHostInfoDeviceUniqueGet(EBOX_HANDLE *h, char *buf, int size);
int TERVEBoxSataHostGet(EBOX_HANDLE *h, char *buf, int size);
int TERVEBoxPortNoGet(EBOX_HANDLE *h, char *buf, int size);
int TERVEBoxIs3xxxChip(const char *szDeviceId);
int TERVEBoxIs9705Chip(const char *szDeviceId);

// ---- semaphore and GPIO ----

// The semaphore of the handle's host (key 0x10953726 + host number), made
// with value 1 when it does not exist yet. 1, or 0.
int TERVEBox3xxxSemGet(EBOX_HANDLE *h, int *pSemId);
int TERVEBox3xxxWait(EBOX_HANDLE *h);
int TERVEBox3xxxSignal(EBOX_HANDLE *h);

int TERVEBoxGpioAttrWrite(EBOX_HANDLE *h, unsigned value);
int TERVEBoxGpioInfoGet(unsigned reg, EBOX_HANDLE *h, unsigned *value, int lock);
int TERVEBoxGpioInfoSet(EBOX_HANDLE *h, unsigned value, int lock);
int TERVEBox3xxxAllInputInfoGet(EBOX_HANDLE *h, unsigned *word);

// ---- discovery ----

// The number of units and their list; 0 when there is none (the list may
// then hold the unmerged hosts, freed as usual); -1.
int TERVEBoxHostInfoEnum(EBOX_HOST_INFO **ppList);
void TERVEBoxHostInfoFree(EBOX_HOST_INFO *pList);
int TERVEBoxHostInfoInit(const char *szHost, EBOX_HOST_INFO *pInfo);
int TERVEBoxHostInfoFill(EBOX_HOST_INFO *pInfo);
int TERVEBoxHandleGet(const char *szHostDir, EBOX_HANDLE *h, int hostNo);
int TERVEBoxUnitHandleGet(const char *szHostDir, EBOX_HANDLE *h, int hostNo);
void TERVEBoxHandleChainFree(EBOX_HANDLE *pFirst);
EBOX_HOST_INFO *TERVEBoxHostInfoMerge(EBOX_HOST_INFO *pHosts);
int TERVEBoxHostHasDevice(const char *szHostDir);
int TERVEBoxHostNumHasDevice(unsigned hostNo);
int TERVEBoxHostInfoIsPowerOn(EBOX_HOST_INFO *pInfo);
// The disk's position (from 0) in its unit's disk list and the unit's name
// ("QF2322-2"); -1.
int TERVEBoxNameGetByDisk(const char *szDisk, char *szName, int size);
