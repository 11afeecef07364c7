// The operations that fill the expansion-unit handles' slots, by chip
// family, and the slot filling itself.
#pragma once

#include "terv_ebox.h"

// Information-file operations of chips and units (the handle's own host).
int TERVEBoxVendorIdGet(EBOX_HANDLE *h, char *buf, int size);
int TERVEBoxDeviceIdGet(EBOX_HANDLE *h, char *buf, int size);
int TERVEBoxDiskPathGet(EBOX_HANDLE *h, char *buf, int size);
int TERVEBoxHasDisk(EBOX_HANDLE *h);
int TERVEBoxErrorProcessGet(EBOX_HANDLE *h, int *inRecovery);
const char *TERVEBox3xxxUniqueGet(EBOX_HANDLE *h);
const char *TERVEBox9705UniqueGet(EBOX_HANDLE *h);
int TERVEBoxMaxDiskGet(EBOX_HANDLE *h);
int TERVEBoxMaxFanGet(EBOX_HANDLE *h);

// 3xxx family.
unsigned TERVEBox3xxxGpioAddrEncode(EBOX_HANDLE *h, unsigned reg);
int TERVEBox3xxxReadGpio(EBOX_HANDLE *h, unsigned reg, unsigned *value);
int TERVEBox3xxxWriteGpio(EBOX_HANDLE *h, unsigned value);
int TERVEBox3xxxIsPowerOn(EBOX_HANDLE *h, const unsigned *regValue);
int TERVEBox3xxxFanFailGet(EBOX_HANDLE *h, const unsigned *regValue);
int TERVEBox3xxxWhichFanErr(EBOX_HANDLE *h, const unsigned *regValue);
int TERVEBox3xxxFanspeedGet(EBOX_HANDLE *h);
int TERVEBox3xxxRedundantPowerStatGet(EBOX_HANDLE *h, int *bits);
int TERVEBox3826IsPowerBtnDisabled(EBOX_HANDLE *h);
int TERVEBox3826SwitchModeGet(EBOX_HANDLE *h);
int TERVEBox3xxxPowerControl(EBOX_HANDLE *h, int on);
int TERVEBox3xxxLedRaidReadyControl(EBOX_HANDLE *h, int state);
int TERVEBox3xxxLedDiskStatusControl(EBOX_HANDLE *h, int state, int index);
int TERVEBox3xxxLedDiskStatusAllControl(EBOX_HANDLE *h, int state);
int TERVEBox3xxxFanControl(EBOX_HANDLE *h, int level);
int TERVEBox3xxxPsuBuzzerMute(EBOX_HANDLE *h);
int TERVEBox3826PowerBtnDisableSet(EBOX_HANDLE *h, int disable);

// 9705 family.
unsigned TERVEBox9705GpioAddrEncode(EBOX_HANDLE *h, unsigned reg);
int TERVEBox9705ReadGpio(EBOX_HANDLE *h, unsigned reg, unsigned *value);
int TERVEBox9705WriteGpio(EBOX_HANDLE *h, unsigned value);
int TERVEBox9705IsPowerOn(EBOX_HANDLE *h, const unsigned *regValue);
int TERVEBox9705WhichFanErr(EBOX_HANDLE *h, const unsigned *regValue);
int TERVEBox9705FanspeedGet(EBOX_HANDLE *h);
int TERVEBox9705RedundantPowerStatGet(EBOX_HANDLE *h, int *bits);
int TERVEBox9705IsPowerBtnDisabled(EBOX_HANDLE *h);
int TERVEBox9705SwitchModeGet(EBOX_HANDLE *h);
int TERVEBox9705PowerControl(EBOX_HANDLE *h, int on);
int TERVEBox9705LedRaidReadyControl(EBOX_HANDLE *h, int state);
int TERVEBox9705LedDiskStatusControl(EBOX_HANDLE *h, int state, int index);
int TERVEBox9705LedDiskStatusAllControl(EBOX_HANDLE *h, int state);
int TERVEBox9705FanControl(EBOX_HANDLE *h, int level);
int TERVEBox9705PsuBuzzerMute(EBOX_HANDLE *h);
int TERVEBox9705PowerBtnDisableSet(EBOX_HANDLE *h, int disable);
int TERVEBox9705DeepSleepLedCtl(EBOX_HANDLE *h, int on);
int TERVEBox9705LedDiskLight(EBOX_HANDLE *h, int on);

namespace terv_disk {

enum class Family { kNone, k3xxx, k9705 };
Family FamilyOf(const char *deviceId);

// Fills the slots of a chip handle for its family, main-chip flag and unit
// model; a further chip of a model without further-chip operations keeps
// every slot null.
void ChipOpsFill(EBOX_OPS *ops, Family family, bool mainChip, const char *unique);
// Fills every slot but GpioValueEncode with the unit operations.
void UnitOpsFill(EBOX_OPS *ops);

// -1 when ErrorProcessGet fails, 1 in recovery, 0 otherwise (also without
// the slot).
int RecoveryState(EBOX_HANDLE *h);

// The start of the chip operations. True when the operation goes on;
// otherwise *answer holds its answer: `fail` for a null handle (0x0D00) or a
// failing ErrorProcessGet (which sets failErr unless it is 0), `inRecovery`
// while the driver recovers.
bool OperationStart(EBOX_HANDLE *h, int fail, int inRecovery, int *answer, int failErr = 0);

}  // namespace terv_disk
