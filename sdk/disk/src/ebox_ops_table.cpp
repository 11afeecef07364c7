// Which operation fills which slot of a chip handle: by chip family, main or
// further chip, and unit model.
#include <cstring>
#include <initializer_list>

#include "ebox_ops.h"

namespace {

// Chooses the functions for the slots of a chip handle. FamilyOf turns the device id into a
// family, and ChipOpsFill clears all slots and passes them to Fill3xxx or Fill9705. These take the
// shared slots from CommonFill and add others by main-chip flag and model. A slot left null means
// that the chip lacks the operation, so callers must test a slot before they call it.
bool OneOf(const char *unique, std::initializer_list<const char *> models)
{
    for (const char *m : models) {
        if (strcmp(unique, m) == 0) return true;
    }
    return false;
}

// The slots every chip of both families has.
template <typename Family>
void CommonFill(EBOX_OPS *ops)
{
    // Family is the template parameter here, Ops3xxx or Ops9705, and not the enum of the same
    // name.
    ops->GpioAddrEncode = Family::kAddr;
    ops->ReadGpio = Family::kRead;
    ops->WriteGpio = Family::kWrite;
    ops->IsPowerOn = Family::kIsPowerOn;
    ops->UniqueGet = Family::kUnique;
    ops->LedDiskStatusControl = Family::kLedDisk;
    ops->LedDiskStatusAllControl = Family::kLedDiskAll;
    ops->VendorIdGet = TERVEBoxVendorIdGet;
    ops->DeviceIdGet = TERVEBoxDeviceIdGet;
    ops->DiskPathGet = TERVEBoxDiskPathGet;
    ops->ErrorProcessGet = TERVEBoxErrorProcessGet;
    ops->HasDisk = TERVEBoxHasDisk;
    ops->MaxDiskGet = TERVEBoxMaxDiskGet;
    // Both families use the same Wait and Signal functions, despite the 3xxx in their names.
    ops->Wait = TERVEBox3xxxWait;
    ops->Signal = TERVEBox3xxxSignal;
}

// Carries the functions of one family as compile-time constants for CommonFill. Ops9705 must offer
// the same member names, or the template doesn't compile for it.
struct Ops3xxx {
    static constexpr auto kAddr = TERVEBox3xxxGpioAddrEncode;
    static constexpr auto kRead = TERVEBox3xxxReadGpio;
    static constexpr auto kWrite = TERVEBox3xxxWriteGpio;
    static constexpr auto kIsPowerOn = TERVEBox3xxxIsPowerOn;
    static constexpr auto kUnique = TERVEBox3xxxUniqueGet;
    static constexpr auto kLedDisk = TERVEBox3xxxLedDiskStatusControl;
    static constexpr auto kLedDiskAll = TERVEBox3xxxLedDiskStatusAllControl;
};

struct Ops9705 {
    static constexpr auto kAddr = TERVEBox9705GpioAddrEncode;
    static constexpr auto kRead = TERVEBox9705ReadGpio;
    static constexpr auto kWrite = TERVEBox9705WriteGpio;
    static constexpr auto kIsPowerOn = TERVEBox9705IsPowerOn;
    static constexpr auto kUnique = TERVEBox9705UniqueGet;
    static constexpr auto kLedDisk = TERVEBox9705LedDiskStatusControl;
    static constexpr auto kLedDiskAll = TERVEBox9705LedDiskStatusAllControl;
};

void Fill3xxx(EBOX_OPS *ops, bool mainChip, const char *unique)
{
    // The models with three disks in the count table. They alone get operations for further chips,
    // and the power-supply slots below.
    bool threeDisk = OneOf(unique, {"QF2322", "QF2322pw", "QE2322"});
    if (!mainChip) {
        if (threeDisk) CommonFill<Ops3xxx>(ops);
        return;
    }
    CommonFill<Ops3xxx>(ops);
    // The condition covers the whole "or" expression. The models it picks have more than one fan
    // in the count table (QE624 has 2, the three-disk models 4), so they get the function that
    // tells which fan failed; a model with one fan, such as QE324, gets the plain failure check.
    ops->WhichFanErr = threeDisk || OneOf(unique, {"QE624"}) ? TERVEBox3xxxWhichFanErr : TERVEBox3xxxFanFailGet;
    ops->FanSpeedGet = TERVEBox3xxxFanspeedGet;
    ops->PowerControl = TERVEBox3xxxPowerControl;
    ops->LedRaidReadyControl = TERVEBox3xxxLedRaidReadyControl;
    ops->FanControl = TERVEBox3xxxFanControl;
    ops->MaxFanGet = TERVEBoxMaxFanGet;
    if (threeDisk) {
        ops->RedundantPowerStatGet = TERVEBox3xxxRedundantPowerStatGet;
        ops->PsuBuzzerMute = TERVEBox3xxxPsuBuzzerMute;
    }
    // Within this family only these two models get the power button and switch mode slots; for the
    // others they stay null.
    if (OneOf(unique, {"QE624", "QE324"})) {
        ops->PowerBtnDisableSet = TERVEBox3826PowerBtnDisableSet;
        ops->IsPowerBtnDisabled = TERVEBox3826IsPowerBtnDisabled;
        ops->SwitchModeGet = TERVEBox3826SwitchModeGet;
    }
}

void Fill9705(EBOX_OPS *ops, bool mainChip, const char *unique)
{
    bool threeDisk = OneOf(unique, {"QF2325", "QF2325pw"});
    if (!mainChip) {
        if (threeDisk) {
            CommonFill<Ops9705>(ops);
            // A further chip of this family also gets LedDiskLight, which is not among the shared
            // slots and so must be set in both branches.
            ops->LedDiskLight = TERVEBox9705LedDiskLight;
        }
        return;
    }
    CommonFill<Ops9705>(ops);
    ops->WhichFanErr = TERVEBox9705WhichFanErr;
    ops->FanSpeedGet = TERVEBox9705FanspeedGet;
    ops->PowerControl = TERVEBox9705PowerControl;
    ops->LedRaidReadyControl = TERVEBox9705LedRaidReadyControl;
    ops->FanControl = TERVEBox9705FanControl;
    ops->MaxFanGet = TERVEBoxMaxFanGet;
    if (threeDisk) {
        ops->RedundantPowerStatGet = TERVEBox9705RedundantPowerStatGet;
        ops->PsuBuzzerMute = TERVEBox9705PsuBuzzerMute;
    }
    // No model test here: every main chip of this family gets the slots from here on, unlike in
    // Fill3xxx.
    ops->PowerBtnDisableSet = TERVEBox9705PowerBtnDisableSet;
    ops->IsPowerBtnDisabled = TERVEBox9705IsPowerBtnDisabled;
    ops->SwitchModeGet = TERVEBox9705SwitchModeGet;
    ops->DeepSleepLedCtl = TERVEBox9705DeepSleepLedCtl;
    ops->LedDiskLight = TERVEBox9705LedDiskLight;
}

}  // namespace

namespace terv_disk {

// The 3xxx test comes first, so an id that contained both numbers would count as 3xxx. A null id
// gives kNone.
Family FamilyOf(const char *deviceId)
{
    if (TERVEBoxIs3xxxChip(deviceId)) return Family::k3xxx;
    if (TERVEBoxIs9705Chip(deviceId)) return Family::k9705;
    return Family::kNone;
}

void ChipOpsFill(EBOX_OPS *ops, Family family, bool mainChip, const char *unique)
{
    // Must come before the filling, which sets only the slots that apply. For kNone nothing
    // follows, and every slot stays null.
    memset(ops, 0, sizeof(*ops));
    if (family == Family::k3xxx) Fill3xxx(ops, mainChip, unique);
    if (family == Family::k9705) Fill9705(ops, mainChip, unique);
}

}  // namespace terv_disk
