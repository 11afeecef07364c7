// Chip operations of the 9705 port-multiplier family: registers 16 to 30,
// each written through a select, strobe and release sequence.
#include "ebox_ops.h"
#include "terv_ebox_gpio_io.h"
#include "tlibc_err.h"

using terv_disk::OperationStart;
using terv_disk::RecoveryState;

namespace {

// A register address leaves the low ten bits clear, so 255 cannot be mistaken for one.
constexpr unsigned kNoAddress = 255;
// Bits 8 and 9 both high select a register without a transfer; a strobe is one of them going low.
// Register data must therefore keep to bits 0 to 7, with the address from bit 10 up.
constexpr unsigned kSelect = 0x300;
constexpr unsigned kStrobeRead = 0x100;   // with 0x200 cleared
constexpr unsigned kStrobeWrite = 0x200;  // with 0x100 cleared

constexpr unsigned kRegDiskLeds = 17;  // also buzzer, disk light, deep-sleep LED
constexpr unsigned kRegStatus = 18;    // fans failed, power, power supplies
constexpr unsigned kRegSwitch = 19;
constexpr unsigned kRegControl = 20;  // fan speed, RAID-ready LED, power pulse, power button

constexpr unsigned kPowerOnPauseUs = 5000;
constexpr unsigned kPowerOffPauseUs = 7000000;
constexpr unsigned kBuzzerPauseUs = 10;

bool Write(EBOX_HANDLE *h, unsigned value)
{
    return TERVEBoxGpioAttrWrite(h, value) == 1;
}

// Register read with the handle's lock; 0x2A00 on failure.
bool ReadLocked(EBOX_HANDLE *h, unsigned reg, unsigned *value)
{
    if (TERVEBoxGpioInfoGet(reg, h, value, 1) == 1) return true;
    TLIBC_ERR_SET(TLIBC_ERR_EXEC_FAILED);
    return false;
}

// The address bits of a register through the handle's slot, or kNoAddress
// with the error set.
unsigned AddressOf(EBOX_HANDLE *h, unsigned reg)
{
    if (h->ops.GpioAddrEncode == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_NO_OPERATION);
        return kNoAddress;
    }
    unsigned addr = h->ops.GpioAddrEncode(h, reg);
    if (addr == kNoAddress) TLIBC_ERR_SET(TLIBC_ERR_EXEC_FAILED);
    return addr;
}

// An argument within [low, high]; otherwise 0x0D00.
bool KnownState(int value, int low, int high)
{
    if (value >= low && value <= high) return true;
    TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
    return false;
}

// The common frame of the register writes: nothing in recovery (answer
// `inRecovery`), else `accept` judges the arguments (false: answer 0, no
// request made) and under the lock the register is read, changed by
// `change` (false: not done, answer 0) and written back with its address.
// A failing ErrorProcessGet sets recoveryErr (0: nothing).
template <typename Accept, typename Change>
int CheckedRegisterUpdate(EBOX_HANDLE *h, unsigned reg, int inRecovery, Accept accept, Change change,
                          int recoveryErr = TLIBC_ERR_EXEC_FAILED)
{
    // The handle is tested here because AddressOf reaches into its slots before OperationStart is
    // called.
    if (h == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return 0;
    }
    unsigned addr = AddressOf(h, reg);
    int answer = 0;
    // A missing address answers 0 even in recovery, as this test comes first.
    if (addr == kNoAddress) return 0;
    if (!OperationStart(h, 0, inRecovery, &answer, recoveryErr)) return answer;
    if (!accept()) return 0;
    if (h->ops.Wait != nullptr && !h->ops.Wait(h)) {
        TLIBC_ERR_SET(TLIBC_ERR_EXEC_FAILED);
        return 0;
    }
    unsigned value = 0;
    int rc = 0;
    // The semaphore is already held, so the read and the write both pass 0 for the lock. Holding
    // it across the two keeps another caller's change to the same register from being lost, as one
    // register serves several functions.
    if (!TERVEBoxGpioInfoGet(reg, h, &value, 0)) {
        TLIBC_ERR_SET(TLIBC_ERR_EXEC_FAILED);
    } else if (change(value)) {
        // The write takes address and data in one word: register 20 with the value 0x2 goes out as
        // 0x1002.
        rc = TERVEBoxGpioInfoSet(h, addr | value, 0);
        if (!rc) TLIBC_ERR_SET(TLIBC_ERR_EXEC_FAILED);
    }
    // The answer still tells whether the write went through; a failed release shows only in the
    // error.
    if (h->ops.Signal != nullptr && !h->ops.Signal(h)) TLIBC_ERR_SET(TLIBC_ERR_EXEC_FAILED);
    return rc;
}

template <typename Change>
int RegisterUpdate(EBOX_HANDLE *h, unsigned reg, int inRecovery, Change change,
                   int recoveryErr = TLIBC_ERR_EXEC_FAILED)
{
    return CheckedRegisterUpdate(h, reg, inRecovery, [] { return true; }, change, recoveryErr);
}

// Bit of a register read with the lock, or -1; -2 in recovery unless the
// operation answers `inRecovery` then.
int StatusBit(EBOX_HANDLE *h, unsigned reg, unsigned bit, int inRecovery)
{
    int answer = 0;
    if (!OperationStart(h, -1, inRecovery, &answer, TLIBC_ERR_EXEC_FAILED)) return answer;
    unsigned value = 0;
    if (!ReadLocked(h, reg, &value)) return -1;
    return static_cast<int>((value >> bit) & 0x1);
}

// In recovery 1 (or the operation's answer), 0 without the slot (0x2D00),
// else the unit's power state, -1 on failure.
int PowerState(EBOX_HANDLE *h)
{
    // -2 stands for a missing slot, apart from the -1 of a failed query. Callers turn it into
    // their own failure answer, such as -1 in TERVEBox9705WhichFanErr and 0 in
    // TERVEBox9705PowerControl.
    if (h->ops.IsPowerOn == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_NO_OPERATION);
        return -2;
    }
    return h->ops.IsPowerOn(h, nullptr);
}

}  // namespace

unsigned TERVEBox9705GpioAddrEncode(EBOX_HANDLE * /*h*/, unsigned reg)
{
    // Registers count from 16 and are placed from bit 10 up: 16 gives 0, 17 gives 0x400 and 30
    // gives 0x3800.
    return reg >= 16 && reg <= 30 ? (reg - 16) << 10 : kNoAddress;
}

// Selects, strobes, reads and releases in that order, stopping at the first step that fails. For
// register 18 the words are 0xB00, then 0x900, and 0xB00 again once the value is read. The steps
// build on one another, so the whole run belongs under one lock.
int TERVEBox9705ReadGpio(EBOX_HANDLE *h, unsigned reg, unsigned *value)
{
    if (h == nullptr || value == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return 0;
    }
    unsigned addr = TERVEBox9705GpioAddrEncode(h, reg);
    if (addr == kNoAddress || !Write(h, addr | kSelect) || !Write(h, (addr | kStrobeRead) & ~kStrobeWrite) ||
        !terv_disk::ebox_io::GpioRead(h->gpioPath, value) || !Write(h, addr | kSelect)) {
        TLIBC_ERR_SET(TLIBC_ERR_EXEC_FAILED);
        return 0;
    }
    return 1;
}

// `value` must already carry the register address. The three words repeat address and data and
// differ only in bits 8 and 9: without a GpioValueEncode slot, 0x1002 goes out as 0x1302, 0x1202
// and 0x1302.
int TERVEBox9705WriteGpio(EBOX_HANDLE *h, unsigned value)
{
    if (h == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return 0;
    }
    if (h->ops.GpioValueEncode != nullptr) value = h->ops.GpioValueEncode(h, value);
    if (!Write(h, value | kSelect) || !Write(h, (value | kStrobeWrite) & ~kStrobeRead) || !Write(h, value | kSelect)) {
        TLIBC_ERR_SET(TLIBC_ERR_EXEC_FAILED);
        return 0;
    }
    return 1;
}

int TERVEBox9705IsPowerOn(EBOX_HANDLE *h, const unsigned * /*regValue*/)
{
    // The bit is high while the power is on, the reverse of the 3xxx family. The value passed in
    // is ignored and a locked read is made instead, so this must not be called with the semaphore
    // held.
    return StatusBit(h, kRegStatus, 5, 1);
}

int TERVEBox9705WhichFanErr(EBOX_HANDLE *h, const unsigned * /*regValue*/)
{
    int answer = 0;
    if (!OperationStart(h, -1, 0, &answer, TLIBC_ERR_EXEC_FAILED)) return answer;
    int on = PowerState(h);
    if (on == -2) return -1;
    if (on != 1) return 0;
    if (h->ops.MaxFanGet == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_NO_OPERATION);
        return -1;
    }
    int fans = h->ops.MaxFanGet(h);
    if (fans < 1) return fans;
    unsigned value = 0;
    if (!ReadLocked(h, kRegStatus, &value)) return -1;
    // The mask keeps one bit for each fan, so three fans give 0x7. Shifting a 32-bit value by 32
    // is undefined, hence the separate case.
    unsigned mask = fans >= 32 ? ~0u : (1u << fans) - 1;
    return static_cast<int>(value & mask);
}

int TERVEBox9705FanspeedGet(EBOX_HANDLE *h)
{
    int answer = 0;
    if (!OperationStart(h, 1, 6, &answer)) return answer;
    if (h->ops.IsPowerOn == nullptr || h->ops.WhichFanErr == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_NO_OPERATION);
        return 1;
    }
    // No lock is held here, since this family's IsPowerOn and WhichFanErr each take it themselves.
    // A unit that is off or has a failed fan answers 1, as a failed read does.
    if (h->ops.IsPowerOn(h, nullptr) != 1 || h->ops.WhichFanErr(h, nullptr) != 0) return 1;
    unsigned value = 0;
    if (!ReadLocked(h, kRegControl, &value)) return 1;
    // Turns the two bits set by TERVEBox9705FanControl back into a level. Nine levels share four
    // values, so a level may come back changed: 3 is read as 4 and 8 as 6.
    static const int kSpeed[] = {6, 5, 4, 1};
    return kSpeed[value & 0x3];
}

int TERVEBox9705RedundantPowerStatGet(EBOX_HANDLE *h, int *bits)
{
    if (bits != nullptr) *bits = 0;
    int answer = 0;
    if (!OperationStart(bits != nullptr ? h : nullptr, -1, 2, &answer, TLIBC_ERR_EXEC_FAILED)) {
        if (answer == 2) *bits = 3;
        return answer;
    }
    int on = PowerState(h);
    if (on == -2) return -1;
    // A unit that is off answers 0 with no bits set, and a failed query answers -1.
    if (on != 1) return on;
    unsigned value = 0;
    if (!ReadLocked(h, kRegStatus, &value)) return -1;
    // Bits 6 and 7 stand for the two supplies, so 0xE0, with power bit 5 also set, gives `bits` 3
    // and answer 2.
    if (value & (1u << 6)) *bits |= 0x1;
    if (value & (1u << 7)) *bits |= 0x2;
    return __builtin_popcount(static_cast<unsigned>(*bits));
}

int TERVEBox9705IsPowerBtnDisabled(EBOX_HANDLE *h)
{
    // Reads the bit that TERVEBox9705PowerBtnDisableSet writes; in recovery the answer is 0, not
    // disabled.
    return StatusBit(h, kRegControl, 5, 0);
}

int TERVEBox9705SwitchModeGet(EBOX_HANDLE *h)
{
    // -2 keeps recovery apart from the switch values 0 and 1 and from the -1 of a failed read.
    return StatusBit(h, kRegSwitch, 0, -2);
}

int TERVEBox9705PowerControl(EBOX_HANDLE *h, int on)
{
    if (h == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return 0;
    }
    unsigned addr = AddressOf(h, kRegControl);
    int answer = 0;
    if (addr == kNoAddress) return 0;
    if (!OperationStart(h, 0, 1, &answer, TLIBC_ERR_EXEC_FAILED)) return answer;
    // Asked before Wait: IsPowerOn takes the semaphore, which is not recursive.
    int state = PowerState(h);
    if (state == -2) return 0;
    if (state == -1) {
        TLIBC_ERR_SET(TLIBC_ERR_EXEC_FAILED);
        return 0;
    }
    // One pulse bit serves for on and off, so nothing is sent to a unit already in the state asked
    // for, and the answer is 0.
    if (state == (on ? 1 : 0)) return 0;
    if (h->ops.Wait != nullptr && !h->ops.Wait(h)) {
        TLIBC_ERR_SET(TLIBC_ERR_EXEC_FAILED);
        return 0;
    }
    // The semaphore stays held until the pulse has ended, up to seven seconds for switching off,
    // and other locked accesses to the unit wait that long.
    int rc = TERVEBoxGpioInfoSet(h, addr | (1u << 4), 0);
    terv_disk::ebox_io::Pause(on ? kPowerOnPauseUs : kPowerOffPauseUs);
    // The ending write is made even when the first one failed, because it stands before `&& rc`.
    rc = TERVEBoxGpioInfoSet(h, addr, 0) && rc;
    if (!rc) TLIBC_ERR_SET(TLIBC_ERR_EXEC_FAILED);
    if (h->ops.Signal != nullptr && !h->ops.Signal(h)) TLIBC_ERR_SET(TLIBC_ERR_EXEC_FAILED);
    return rc ? 1 : 0;
}

int TERVEBox9705LedRaidReadyControl(EBOX_HANDLE *h, int state)
{
    return CheckedRegisterUpdate(h, kRegControl, 1, [state] { return KnownState(state, 0, 2); },
                                 [state](unsigned &value) {
                                     if (state == 0) value &= ~0xCu;
                                     else value |= state == 1 ? 0x4 : 0x8;
                                     return true;
                                 });
}

namespace {

// State 3 clears the bits, 4 sets them.
bool DiskLedState(int state, unsigned bits, unsigned &value)
{
    value = state == 3 ? value & ~bits : value | bits;
    return true;
}

}  // namespace

int TERVEBox9705LedDiskStatusControl(EBOX_HANDLE *h, int state, int index)
{
    // The check of the index calls MaxDiskGet untested, so the slot must be proved here. A null
    // handle passes on to CheckedRegisterUpdate, which refuses it before that check runs.
    if (h != nullptr && h->ops.MaxDiskGet == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_NO_OPERATION);
        return 0;
    }
    // The index and the state are judged before the lock is taken and the
    // register read.
    return CheckedRegisterUpdate(
        h, kRegDiskLeds, 1,
        [h, state, index] {
            int disks = h->ops.MaxDiskGet(h);
            // A bad index answers 0 with no error set here, while for a bad state KnownState sets
            // one.
            if (index < 0 || index >= disks || disks == 0) return false;
            return KnownState(state, 3, 4);
        },
        [state, index](unsigned &value) { return DiskLedState(state, 1u << index, value); },
        TLIBC_ERR_NO_OPERATION);
}

int TERVEBox9705LedDiskStatusAllControl(EBOX_HANDLE *h, int state)
{
    // The mask 0x1F stops at bit 4 because bits 5 to 7 of this register are the buzzer, the disk
    // light and the deep-sleep LED.
    return CheckedRegisterUpdate(
        h, kRegDiskLeds, 1, [state] { return KnownState(state, 3, 4); },
        [state](unsigned &value) { return DiskLedState(state, 0x1F, value); }, 0);
}

int TERVEBox9705FanControl(EBOX_HANDLE *h, int level)
{
    return CheckedRegisterUpdate(h, kRegControl, 1, [level] { return KnownState(level, 1, 9); },
                                 [level](unsigned &value) {
                                     // A higher level has a smaller register value: 1 gives 3, 2
                                     // to 4 give 2, 5 gives 1 and 6 to 9 give 0.
                                     unsigned speed = level == 1 ? 3 : level <= 4 ? 2 : level == 5 ? 1 : 0;
                                     value = (value & ~0x3u) | speed;
                                     return true;
                                 });
}

int TERVEBox9705PsuBuzzerMute(EBOX_HANDLE *h)
{
    // Starts at 1 because in recovery the lambda does not run and the frame's answer of 1 must
    // stand.
    int rc = 1;
    int done = RegisterUpdate(h, kRegDiskLeds, 1, [h, &rc](unsigned &value) {
        // The frame has already obtained an address through this slot, so it is not null here. The
        // frame also holds the semaphore, so the writes below pass 0.
        unsigned addr = h->ops.GpioAddrEncode(h, kRegDiskLeds);
        constexpr unsigned kMute = 1u << 5;
        rc = TERVEBoxGpioInfoSet(h, addr | (value & ~kMute), 0);
        terv_disk::ebox_io::Pause(kBuzzerPauseUs);
        // For a register value of 0x03 the pulse is 0x403, 0x423 and 0x403.
        rc = TERVEBoxGpioInfoSet(h, addr | value | kMute, 0) && rc;
        terv_disk::ebox_io::Pause(kBuzzerPauseUs);
        // The frame's own write ends the pulse with the bit cleared.
        value &= ~kMute;
        return true;
    });
    // `rc` covers the first two writes and `done` the last, so one failure among the three answers
    // 0.
    return done && rc ? 1 : 0;
}

int TERVEBox9705PowerBtnDisableSet(EBOX_HANDLE *h, int disable)
{
    if (h == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return 0;
    }
    int recovery = RecoveryState(h);
    if (recovery == 1) return 1;
    if (h->ops.IsPowerBtnDisabled == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_NO_OPERATION);
        return 0;
    }
    int current = h->ops.IsPowerBtnDisabled(h);
    if (current == -1) {
        TLIBC_ERR_SET(TLIBC_ERR_EXEC_FAILED);
        return 0;
    }
    // A setting already in place answers 1 without a write.
    if (current == (disable ? 1 : 0)) return 1;
    return RegisterUpdate(h, kRegControl, 1, [disable](unsigned &value) {
        value = disable ? value | (1u << 5) : value & ~(1u << 5);
        return true;
    });
}

int TERVEBox9705DeepSleepLedCtl(EBOX_HANDLE *h, int on)
{
    // In recovery this answers 0, while the disk status LED controls on the same register answer
    // 1.
    return RegisterUpdate(h, kRegDiskLeds, 0, [on](unsigned &value) {
        value = on ? value | (1u << 7) : value & ~(1u << 7);
        return true;
    });
}

int TERVEBox9705LedDiskLight(EBOX_HANDLE *h, int on)
{
    // The bit set turns the light off.
    return RegisterUpdate(h, kRegDiskLeds, 0, [on](unsigned &value) {
        value = on ? value & ~(1u << 6) : value | (1u << 6);
        return true;
    });
}
