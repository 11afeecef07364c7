// Operations of unit handles: they forward to the chips of the unit's chain
// (the first chip for the unit-wide functions) and never lock themselves;
// the chip operations do.
#include <syslog.h>

#include <cstring>

#include "ebox_ops.h"
#include "tlibc_err.h"

namespace {

// Implements the operation table of a unit handle, whose chips hang off its next pointer.
// Unit-wide calls go through Forward to the first chip and give a fixed answer when there is no
// chip or the chip lacks the slot. Disk calls mostly walk the whole chain instead, either to find
// the chip that serves an index or to combine what the chips report. UnitOpsFill puts these
// functions, with a few TERVEBox ones, into the table.
EBOX_HANDLE *FirstChip(EBOX_HANDLE *h)
{
    return h != nullptr ? h->next : nullptr;
}

// The first chip's operation `slot` with the arguments, or `otherwise` when
// there is no first chip or it lacks the slot.
template <auto Slot, typename R, typename... Args>
R Forward(EBOX_HANDLE *h, R otherwise, Args... args)
{
    // A null unit handle gives a null chip, so it ends in the same default as an empty chain.
    EBOX_HANDLE *chip = FirstChip(h);
    if (chip == nullptr || chip->ops.*Slot == nullptr) return otherwise;
    return (chip->ops.*Slot)(chip, args...);
}

unsigned UnitGpioAddrEncode(EBOX_HANDLE *h, unsigned reg)
{
    // The first reg is the default and the second the argument: without an encoder the register
    // comes back unchanged.
    return Forward<&EBOX_OPS::GpioAddrEncode>(h, reg, reg);
}

int UnitReadGpio(EBOX_HANDLE *h, unsigned reg, unsigned *value)
{
    return Forward<&EBOX_OPS::ReadGpio>(h, 0, reg, value);
}

int UnitWriteGpio(EBOX_HANDLE *h, unsigned value)
{
    return Forward<&EBOX_OPS::WriteGpio>(h, 0, value);
}

int UnitIsPowerOn(EBOX_HANDLE *h, const unsigned *regValue)
{
    // The default is -1, so a unit that cannot tell differs from one that answers 0.
    return Forward<&EBOX_OPS::IsPowerOn>(h, -1, regValue);
}

int UnitWhichFanErr(EBOX_HANDLE *h, const unsigned *regValue)
{
    return Forward<&EBOX_OPS::WhichFanErr>(h, -1, regValue);
}

int UnitFanSpeedGet(EBOX_HANDLE *h)
{
    return Forward<&EBOX_OPS::FanSpeedGet>(h, 1);
}

const char *UnitUniqueGet(EBOX_HANDLE *h)
{
    return Forward<&EBOX_OPS::UniqueGet>(h, static_cast<const char *>("Unknown"));
}

int UnitPowerControl(EBOX_HANDLE *h, int on)
{
    return Forward<&EBOX_OPS::PowerControl>(h, 0, on);
}

int UnitLedRaidReadyControl(EBOX_HANDLE *h, int state)
{
    return Forward<&EBOX_OPS::LedRaidReadyControl>(h, 0, state);
}

int UnitFanControl(EBOX_HANDLE *h, int level)
{
    return Forward<&EBOX_OPS::FanControl>(h, 0, level);
}

int UnitMaxFanGet(EBOX_HANDLE *h)
{
    return Forward<&EBOX_OPS::MaxFanGet>(h, -1);
}

int UnitPsuBuzzerMute(EBOX_HANDLE *h)
{
    // This only logs. Forward still runs and returns -1 for the null handle.
    if (h == nullptr) syslog(LOG_ERR, "%s:%d Wrong parameter", TLIBC_SRC_FILE, __LINE__);
    return Forward<&EBOX_OPS::PsuBuzzerMute>(h, -1);
}

int UnitPowerBtnDisableSet(EBOX_HANDLE *h, int disable)
{
    // The error code tells a null handle from a missing chip or slot, since Forward returns 0 for
    // all three.
    if (h == nullptr) TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
    return Forward<&EBOX_OPS::PowerBtnDisableSet>(h, 0, disable);
}

int UnitIsPowerBtnDisabled(EBOX_HANDLE *h)
{
    if (h == nullptr) TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
    return Forward<&EBOX_OPS::IsPowerBtnDisabled>(h, 0);
}

int UnitSwitchModeGet(EBOX_HANDLE *h)
{
    if (h == nullptr) TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
    return Forward<&EBOX_OPS::SwitchModeGet>(h, -1);
}

// The index counts through the disks of all chips in chain order, and each chip passed takes its
// own disks off. With chips of 4 and 8 disks, index 5 is not below 4, becomes 1, and lights disk 1
// of the second chip. An index past the last disk returns 0.
int UnitLedDiskStatusControl(EBOX_HANDLE *h, int state, int index)
{
    for (EBOX_HANDLE *chip = FirstChip(h); chip != nullptr; chip = chip->next) {
        // A chip without MaxDiskGet counts as 0 disks, so the walk passes it with the index
        // unchanged.
        int disks = chip->ops.MaxDiskGet != nullptr ? chip->ops.MaxDiskGet(chip) : 0;
        // A chip that cannot say how many disks it serves ends the walk:
        // counting on past it would light another chip's disk.
        if (disks < 0) return 0;
        if (index < disks) {
            return chip->ops.LedDiskStatusControl != nullptr ? chip->ops.LedDiskStatusControl(chip, state, index)
                                                              : 0;
        }
        index -= disks;
    }
    return 0;
}

int UnitLedDiskStatusAllControl(EBOX_HANDLE *h, int state)
{
    int rc = 0;
    for (EBOX_HANDLE *chip = FirstChip(h); chip != nullptr; chip = chip->next) {
        if (chip->ops.LedDiskStatusAllControl != nullptr) rc = chip->ops.LedDiskStatusAllControl(chip, state);
    }
    return rc;
}

int UnitRedundantPowerStatGet(EBOX_HANDLE *h, int *bits)
{
    if (h == nullptr || bits == nullptr) {
        syslog(LOG_ERR, "%s:%d Wrong parameter", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    EBOX_HANDLE *chip = FirstChip(h);
    if (chip == nullptr) return -1;
    // A chip without the operation gives 0 and leaves *bits as the caller set it.
    if (chip->ops.RedundantPowerStatGet == nullptr) return 0;
    return chip->ops.RedundantPowerStatGet(chip, bits);
}

int UnitDiskPathGet(EBOX_HANDLE *h, char *buf, int size)
{
    // The smallest buffer accepted is as large as the list read from one chip below.
    if (h == nullptr || buf == nullptr || size < 128) return 0;
    buf[0] = '\0';
    size_t used = 0;
    for (EBOX_HANDLE *chip = FirstChip(h); chip != nullptr; chip = chip->next) {
        char list[128] = "";
        // Chips that fail or have no disks are skipped before a comma is written, so the result
        // has no empty entries.
        if (chip->ops.DiskPathGet == nullptr || !chip->ops.DiskPathGet(chip, list, sizeof(list)) || list[0] == '\0') {
            continue;
        }
        // The chips' lists join with the lists' own separator.
        size_t need = strlen(list) + (used > 0 ? 1 : 0);
        // The extra 1 is the terminator. With "sda,sdb" in place (used 7) and "sdc" to add, need
        // is 4 and the buffer must hold 12. When it does not, the call returns 0 and buf keeps the
        // lists joined so far.
        if (used + need + 1 > static_cast<size_t>(size)) return 0;
        if (used > 0) buf[used++] = ',';
        strcpy(buf + used, list);
        used += strlen(list);
    }
    return 1;
}

// One chip in recovery decides the answer, even when an earlier chip failed: the call then returns
// 1 with *inRecovery 1. Only when no chip is in recovery does a failure show, as 0 with
// *inRecovery 0. Null arguments return 1 and write nothing.
int UnitErrorProcessGet(EBOX_HANDLE *h, int *inRecovery)
{
    if (h == nullptr || inRecovery == nullptr) return 1;
    int rc = 1;
    for (EBOX_HANDLE *chip = FirstChip(h); chip != nullptr; chip = chip->next) {
        if (chip->ops.ErrorProcessGet == nullptr) continue;
        int chipRecovery = 0;
        if (!chip->ops.ErrorProcessGet(chip, &chipRecovery)) {
            rc = 0;
            continue;
        }
        if (chipRecovery) {
            *inRecovery = 1;
            return 1;
        }
    }
    *inRecovery = 0;
    return rc;
}

int UnitMaxDiskGet(EBOX_HANDLE *h)
{
    int sum = 0;
    for (EBOX_HANDLE *chip = FirstChip(h); chip != nullptr; chip = chip->next) {
        if (chip->ops.MaxDiskGet == nullptr) continue;
        int disks = chip->ops.MaxDiskGet(chip);
        if (disks < 0) {
            syslog(LOG_ERR, "%s:%d failed to get disk number of host %u", TLIBC_SRC_FILE, __LINE__, chip->hostNo);
            // One unknown count makes the whole sum unknown, so no partial sum is returned.
            return -1;
        }
        sum += disks;
    }
    return sum;
}

int UnitWait(EBOX_HANDLE * /*h*/)
{
    // No semaphore is touched, yet the result is 1, the same value TERVEBox3xxxWait gives on
    // success.
    syslog(LOG_ERR, "%s:%d This function should not be called!!!", TLIBC_SRC_FILE, __LINE__);
    return 1;
}

int UnitSignal(EBOX_HANDLE * /*h*/)
{
    syslog(LOG_ERR, "%s:%d This function should not be called!!!.", TLIBC_SRC_FILE, __LINE__);
    return 1;
}

int UnitIsSupportPowerBtnDisable(EBOX_HANDLE *h)
{
    if (h == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    EBOX_HANDLE *chip = FirstChip(h);
    if (chip == nullptr) return -1;
    // Support is read from the presence of the slot. The chip is not asked.
    return chip->ops.IsPowerBtnDisabled != nullptr ? 1 : 0;
}

int UnitDeepSleepLedCtl(EBOX_HANDLE *h, int on)
{
    return Forward<&EBOX_OPS::DeepSleepLedCtl>(h, 1, on);
}

int UnitLedDiskLight(EBOX_HANDLE *h, int on)
{
    if (h == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return 0;
    }
    for (EBOX_HANDLE *chip = FirstChip(h); chip != nullptr; chip = chip->next) {
        // The first chip that returns 0 ends the walk: chips before it keep the new state and
        // chips after it are not reached. A chip without the slot does not count as a failure.
        if (chip->ops.LedDiskLight != nullptr && chip->ops.LedDiskLight(chip, on) == 0) return 0;
    }
    return 1;
}

}  // namespace

namespace terv_disk {

void UnitOpsFill(EBOX_OPS *ops)
{
    // Slots not set below stay null, which the functions here treat as a missing operation when
    // they look at a chip.
    memset(ops, 0, sizeof(*ops));
    ops->GpioAddrEncode = UnitGpioAddrEncode;
    ops->ReadGpio = UnitReadGpio;
    ops->WriteGpio = UnitWriteGpio;
    ops->IsPowerOn = UnitIsPowerOn;
    ops->WhichFanErr = UnitWhichFanErr;
    ops->FanSpeedGet = UnitFanSpeedGet;
    ops->UniqueGet = UnitUniqueGet;
    ops->PowerControl = UnitPowerControl;
    ops->LedRaidReadyControl = UnitLedRaidReadyControl;
    ops->LedDiskStatusControl = UnitLedDiskStatusControl;
    ops->LedDiskStatusAllControl = UnitLedDiskStatusAllControl;
    ops->FanControl = UnitFanControl;
    ops->VendorIdGet = TERVEBoxVendorIdGet;
    ops->DeviceIdGet = TERVEBoxDeviceIdGet;
    ops->RedundantPowerStatGet = UnitRedundantPowerStatGet;
    ops->DiskPathGet = UnitDiskPathGet;
    ops->ErrorProcessGet = UnitErrorProcessGet;
    ops->HasDisk = TERVEBoxHasDisk;
    ops->MaxDiskGet = UnitMaxDiskGet;
    ops->MaxFanGet = UnitMaxFanGet;
    ops->Wait = UnitWait;
    ops->Signal = UnitSignal;
    ops->PsuBuzzerMute = UnitPsuBuzzerMute;
    ops->PowerBtnDisableSet = UnitPowerBtnDisableSet;
    ops->IsPowerBtnDisabled = UnitIsPowerBtnDisabled;
    ops->IsSupportPowerBtnDisable = UnitIsSupportPowerBtnDisable;
    ops->SwitchModeGet = UnitSwitchModeGet;
    ops->DeepSleepLedCtl = UnitDeepSleepLedCtl;
    ops->LedDiskLight = UnitLedDiskLight;
}

}  // namespace terv_disk
