// Chip operations of the 3xxx port-multiplier family. The chip takes one
// output word (LEDs, fans, power pulse, buzzer, power button) and reports
// its inputs in registers 3 to 6.
#include <syslog.h>

#include <cstring>
#include <initializer_list>

#include "ebox_ops.h"
#include "terv_ebox_gpio_io.h"
#include "tlibc_err.h"

using terv_disk::OperationStart;

namespace {

// Output-word bits.
constexpr unsigned kFanBitLow = 1u << 5;
constexpr unsigned kPowerPulse = 1u << 6;
constexpr unsigned kFanBitHigh = 1u << 10;
constexpr unsigned kRaidReadyLow = 1u << 11;
constexpr unsigned kRaidReadyHigh = 1u << 12;
constexpr unsigned kBuzzerMute = 1u << 13;
constexpr unsigned kPowerBtnDisable = 1u << 15;
constexpr unsigned kDiskLeds = 0x1F;

// The same pulse bit switches the unit on and off. Only its length differs: 5 ms for on, 7 s for
// off.
constexpr unsigned kPowerOnPauseUs = 5000;
constexpr unsigned kPowerOffPauseUs = 7000000;
constexpr unsigned kFanSamplePauseUs = 100000;
constexpr unsigned kBuzzerPauseUs = 10;

bool ThreeDiskFurtherChipModel(const char *unique)
{
    for (const char *model : {"QF2322", "QF2322pw", "QE2322"}) {
        if (strncmp(unique, model, strlen(unique)) == 0) return true;
    }
    return false;
}

// Register read with the handle's lock; false on failure.
bool ReadLocked(EBOX_HANDLE *h, unsigned reg, unsigned *value)
{
    // The last argument makes TERVEBoxGpioInfoGet take and release the semaphore itself, so this
    // must not be called between Wait and Signal.
    return TERVEBoxGpioInfoGet(reg, h, value, 1) == 1;
}

// A handle without a Wait slot answers 1 and goes on unlocked. The caller passes its own file and
// line so that the log names the place of the call.
int Wait(EBOX_HANDLE *h, const char *file, int line)
{
    if (h->ops.Wait != nullptr && !h->ops.Wait(h)) {
        syslog(LOG_ERR, "%s:%d Wait fail", file, line);
        return 0;
    }
    return 1;
}

void Signal(EBOX_HANDLE *h, const char *file, int line)
{
    if (h->ops.Signal != nullptr && !h->ops.Signal(h)) syslog(LOG_ERR, "%s:%d Signal fail", file, line);
}

// The common frame of the word writes: nothing in recovery (answer
// `inRecovery`), else `accept` judges the arguments (false: answer 0, no
// request made) and under the lock the word is read, changed by `change`
// (false: not done, answer 0) and written.
template <typename Accept, typename Change>
int CheckedWordUpdate(EBOX_HANDLE *h, int inRecovery, const char *file, Accept accept, Change change)
{
    int answer = 0;
    if (!OperationStart(h, 0, inRecovery, &answer)) return answer;
    // `accept` runs ahead of Wait, so a refused argument costs no access to the unit, and `change`
    // may rely on what was let through, such as an index into a table.
    if (!accept()) return 0;
    if (!Wait(h, file, __LINE__)) return 0;
    unsigned word = 0;
    int rc = 0;
    // The chip takes the whole word at once, so the bits that are to stay must be read back first.
    // Read, change and write share one lock, or two callers could each write back the other's old
    // bits.
    if (TERVEBox3xxxAllInputInfoGet(h, &word) && change(word)) rc = TERVEBoxGpioInfoSet(h, word, 0);
    Signal(h, file, __LINE__);
    return rc;
}

template <typename Change>
int WordUpdate(EBOX_HANDLE *h, int inRecovery, const char *file, Change change)
{
    return CheckedWordUpdate(h, inRecovery, file, [] { return true; }, change);
}

}  // namespace

unsigned TERVEBox3xxxGpioAddrEncode(EBOX_HANDLE * /*h*/, unsigned reg)
{
    // The register number starts at bit 7: register 4 becomes 0x200 and register 6 becomes 0x300.
    return reg << 7;
}

int TERVEBox3xxxReadGpio(EBOX_HANDLE *h, unsigned reg, unsigned *value)
{
    if (h == nullptr || value == nullptr || reg == 0) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return 0;
    }
    // The write chooses the register and the read then fetches it through the same path. Another
    // access in between would change the choice, so the pair belongs under one lock.
    if (!TERVEBoxGpioAttrWrite(h, TERVEBox3xxxGpioAddrEncode(h, reg)) ||
        !terv_disk::ebox_io::GpioRead(h->gpioPath, value)) {
        TLIBC_ERR_SET(TLIBC_ERR_EXEC_FAILED);
        return 0;
    }
    return 1;
}

int TERVEBox3xxxWriteGpio(EBOX_HANDLE *h, unsigned value)
{
    if (h == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return 0;
    }
    if (h->ops.GpioValueEncode != nullptr) value = h->ops.GpioValueEncode(h, value);
    // The word goes to register 0, whose address bits are 0.
    if (!TERVEBoxGpioAttrWrite(h, value | TERVEBox3xxxGpioAddrEncode(h, 0))) {
        TLIBC_ERR_SET(TLIBC_ERR_EXEC_FAILED);
        return 0;
    }
    return 1;
}

// Rebuilds the output word from the input registers, ready to be changed and written back. It
// takes no lock, since its callers here already hold the semaphore. The answer is 0 if a read
// fails or the unit is not on, and past the null check `word` is then 0.
int TERVEBox3xxxAllInputInfoGet(EBOX_HANDLE *h, unsigned *word)
{
    if (h == nullptr || word == nullptr) return 0;
    *word = 0;
    char unique[32], emid[32];
    if (!TERVEBoxHostInfoDeviceUniqueGet(h, unique, sizeof(unique)) ||
        !TERVEBoxHostInfoDeviceEMIDGet(h, emid, sizeof(emid))) {
        return 0;
    }
    unsigned stateReg = strcmp(emid, "0") != 0 && ThreeDiskFurtherChipModel(unique) ? 6 : 3;
    unsigned state = 0, reg4 = 0, reg5 = 0;
    if (!TERVEBoxGpioInfoGet(stateReg, h, &state, 0)) return 0;
    if (h->ops.IsPowerOn == nullptr) {
        syslog(LOG_ERR, "%s:%d IsPowerOn is not implemented", TLIBC_SRC_FILE, __LINE__);
        return 0;
    }
    // Given a value, TERVEBox3xxxIsPowerOn judges it without a read and so does not ask for the
    // semaphore a second time. A unit that is off ends here, which keeps word updates from writing
    // to it.
    if (h->ops.IsPowerOn(h, &state) != 1) return 0;
    if (!TERVEBoxGpioInfoGet(4, h, &reg4, 0) || !TERVEBoxGpioInfoGet(5, h, &reg5, 0)) return 0;
    // The registers hold the same settings at other places. State bit 2 becomes word bit 0 and so
    // on upwards; the fan, RAID-ready and power-button bits are moved one by one. A register 4 of
    // 0x18 sets both fan bits, 0x420 in the word.
    unsigned w = state >> 2;
    if (reg4 & (1u << 3)) w |= kFanBitLow;
    if (reg4 & (1u << 4)) w |= kFanBitHigh;
    if (reg5 & (1u << 2)) w |= kRaidReadyLow;
    if (reg5 & (1u << 3)) w |= kRaidReadyHigh;
    if (reg5 & (1u << 4)) w |= kPowerBtnDisable;
    *word = w;
    return 1;
}

int TERVEBox3xxxIsPowerOn(EBOX_HANDLE *h, const unsigned *regValue)
{
    int answer = 0;
    if (!OperationStart(h, -1, 1, &answer)) return answer;
    unsigned value = 0;
    if (regValue != nullptr) {
        value = *regValue;
    } else if (!ReadLocked(h, 4, &value)) {
        return -1;
    }
    // The bit is low while the power is on: a value of 0x1 answers 1 and 0x2 answers 0.
    return (value & (1u << 1)) == 0 ? 1 : 0;
}

int TERVEBox3xxxFanFailGet(EBOX_HANDLE *h, const unsigned *regValue)
{
    int answer = 0;
    if (!OperationStart(h, -1, 0, &answer)) return answer;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0) terv_disk::ebox_io::Pause(kFanSamplePauseUs);
        unsigned value = 0;
        if (regValue != nullptr) {
            value = *regValue;
        } else if (!ReadLocked(h, 4, &value)) {
            // Only a failure of the first read is reported; a later one just loses that sample.
            if (attempt == 0) return -1;
            continue;
        }
        // Bit 0 counts only while bit 1 shows the power on, so 0x1 is a fan failure and 0x3 is
        // not.
        if ((value & 0x2) == 0 && (value & 0x1) != 0) return 1;
    }
    return 0;
}

// Answers a mask of failed fans. A fan seen failing in just one of the three samples stays in the
// mask, while a unit found off in any sample answers 0 and drops what was gathered.
int TERVEBox3xxxWhichFanErr(EBOX_HANDLE *h, const unsigned * /*regValue*/)
{
    int answer = 0;
    if (!OperationStart(h, -1, 0, &answer)) return answer;
    if (h->ops.MaxFanGet == nullptr || h->ops.IsPowerOn == nullptr || h->ops.UniqueGet == nullptr) return -1;
    int fans = h->ops.MaxFanGet(h);
    if (fans <= 0) return fans;
    const char *model = h->ops.UniqueGet(h);
    bool threeDisk = strcmp(model, "Tervalon-QF2322") == 0 || strcmp(model, "Tervalon-QF2322pw") == 0 ||
                     strcmp(model, "Tervalon-QE2322") == 0;
    unsigned reg = threeDisk ? 6 : 1;
    unsigned failed = 0;
    for (int sample = 0; sample < 3; ++sample) {
        unsigned value = 0;
        if (!ReadLocked(h, reg, &value)) return -1;
        terv_disk::ebox_io::Pause(kFanSamplePauseUs);
        if (h->ops.IsPowerOn(h, &value) != 1) return 0;
        // Fan j is reported at bit j + 2, so the limit of 30 keeps the highest shift at bit 31.
        for (int j = 0; j < fans && j < 30; ++j) {
            if (value & (1u << (j + 2))) failed |= 1u << j;
        }
    }
    // These units number their fans the other way round.
    size_t len = strlen(model);
    if (strncmp(model, "Tervalon-QF2322pw", len) == 0 || strncmp(model, "Tervalon-QF2322", len) == 0) {
        // Bits 0 and 2 change places and bit 1 stays, so 0x1 becomes 0x4 and 0x6 becomes 0x3.
        unsigned bit0 = failed & 0x1, bit2 = (failed >> 2) & 0x1;
        failed = (failed & ~0x5u) | (bit0 << 2) | bit2;
    }
    return static_cast<int>(failed);
}

int TERVEBox3xxxFanspeedGet(EBOX_HANDLE *h)
{
    int answer = 0;
    if (!OperationStart(h, 1, 6, &answer)) return answer;
    unsigned value = 0;
    if (!ReadLocked(h, 4, &value) || h->ops.IsPowerOn == nullptr) return 1;
    // One read of register 4 serves for power, fan failure and speed. A failed read, a unit that
    // is off and a failed fan share the answer 1.
    if (h->ops.IsPowerOn(h, &value) != 1 || (value & 0x1) != 0) return 1;
    return (value & (1u << 3)) ? 4 : 6;
}

int TERVEBox3xxxRedundantPowerStatGet(EBOX_HANDLE *h, int *bits)
{
    if (bits != nullptr) *bits = 0;
    int answer = 0;
    if (!OperationStart(bits != nullptr ? h : nullptr, -1, 2, &answer)) {
        // The recovery answer of two supplies needs both bits set, to keep count and mask in step.
        if (answer == 2) *bits = 3;
        return answer;
    }
    unsigned value = 0;
    if (!ReadLocked(h, 4, &value)) return -1;
    if (h->ops.IsPowerOn == nullptr) {
        syslog(LOG_ERR, "%s:%d IsPowerOn is not implemented", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    // Only a failed power query stops here; a unit that is off still reports its supplies.
    if (h->ops.IsPowerOn(h, &value) == -1) return -1;
    if (value & (1u << 5)) *bits |= 0x1;
    if (value & (1u << 6)) *bits |= 0x2;
    // The answer is the number of bits set: a register of 0x60 gives `bits` 3 and answer 2, 0x40
    // gives `bits` 2 and answer 1.
    return __builtin_popcount(static_cast<unsigned>(*bits));
}

namespace {

// Bit `bit` of register 5, or -1.
int Reg5Bit(EBOX_HANDLE *h, unsigned bit)
{
    unsigned value = 0;
    if (!ReadLocked(h, 5, &value)) return -1;
    return (value >> bit) & 0x1;
}

}  // namespace

int TERVEBox3826IsPowerBtnDisabled(EBOX_HANDLE *h)
{
    int answer = 0;
    if (!OperationStart(h, -1, 0, &answer)) return answer;
    // TERVEBox3xxxAllInputInfoGet copies this same bit into kPowerBtnDisable, so word updates keep
    // the setting.
    return Reg5Bit(h, 4);
}

int TERVEBox3826SwitchModeGet(EBOX_HANDLE *h)
{
    int answer = 0;
    if (!OperationStart(h, -1, -2, &answer)) {
        if (answer == -2) TLIBC_ERR_SET(TLIBC_ERR_EXEC_FAILED);
        return answer;
    }
    return Reg5Bit(h, 5);
}

int TERVEBox3xxxPowerControl(EBOX_HANDLE *h, int on)
{
    int answer = 0;
    if (!OperationStart(h, 0, 1, &answer)) return answer;
    if (h->ops.IsPowerOn == nullptr) {
        syslog(LOG_ERR, "%s:%d IsPowerOn is not implemented", TLIBC_SRC_FILE, __LINE__);
        return 0;
    }
    // Asked before Wait: the semaphore is not recursive.
    int state = h->ops.IsPowerOn(h, nullptr);
    // The pulse is sent only when the state is known and differs from the one asked for. A unit
    // already in that state answers 0, as a failed query does.
    if (state == -1 || state == (on ? 1 : 0)) return 0;
    if (!Wait(h, TLIBC_SRC_FILE, __LINE__)) return 0;
    // The pulse is written directly because the read-back in CheckedWordUpdate answers 0 for a
    // unit that is off. The semaphore stays held through the pause, so no other locked write can
    // cut the pulse short.
    int rc = TERVEBoxGpioInfoSet(h, kPowerPulse, 0);
    terv_disk::ebox_io::Pause(on ? kPowerOnPauseUs : kPowerOffPauseUs);
    // The write stands before `&& rc` so that the pulse is ended even when the write that starts
    // it failed.
    rc = TERVEBoxGpioInfoSet(h, 0, 0) && rc;
    Signal(h, TLIBC_SRC_FILE, __LINE__);
    return rc ? 1 : 0;
}

int TERVEBox3xxxLedRaidReadyControl(EBOX_HANDLE *h, int state)
{
    return CheckedWordUpdate(
        h, 1, TLIBC_SRC_FILE,
        [state] {
            if (state >= 0 && state <= 2) return true;
            syslog(LOG_ERR, "%s:%d Unsupport raid ready led control", TLIBC_SRC_FILE, __LINE__);
            return false;
        },
        [state](unsigned &word) {
            static const unsigned kBits[] = {0, kRaidReadyLow, kRaidReadyHigh};
            // The state picks the table entry, which is why its range is checked first. Both bits
            // are cleared before one is set, so going from state 1 to 2 turns 0x800 into 0x1000.
            word = (word & ~(kRaidReadyLow | kRaidReadyHigh)) | kBits[state];
            return true;
        });
}

namespace {

// States 3 (clear) and 4 (set) only.
bool KnownDiskLedState(int state)
{
    if (state == 3 || state == 4) return true;
    syslog(LOG_ERR, "%s:%d Unsupport disk status led control", TLIBC_SRC_FILE, __LINE__);
    return false;
}

bool DiskLedState(int state, unsigned bits, unsigned &word)
{
    // The other bits stay as read: for index 2, state 4 sets 0x4 and state 3 clears it.
    word = state == 3 ? word & ~bits : word | bits;
    return true;
}

}  // namespace

int TERVEBox3xxxLedDiskStatusControl(EBOX_HANDLE *h, int state, int index)
{
    // The index and the state are judged before the lock is taken and the
    // word read.
    return CheckedWordUpdate(
        h, 1, TLIBC_SRC_FILE,
        [h, state, index] {
            if (h->ops.MaxDiskGet == nullptr) {
                syslog(LOG_ERR, "%s:%d MaxDiskGet is not implemented", TLIBC_SRC_FILE, __LINE__);
                return false;
            }
            int disks = h->ops.MaxDiskGet(h);
            if (index < 0 || index >= disks || disks == 0) return false;
            return KnownDiskLedState(state);
        },
        [state, index](unsigned &word) { return DiskLedState(state, 1u << index, word); });
}

int TERVEBox3xxxLedDiskStatusAllControl(EBOX_HANDLE *h, int state)
{
    return CheckedWordUpdate(
        h, 1, TLIBC_SRC_FILE, [state] { return KnownDiskLedState(state); },
        [state](unsigned &word) { return DiskLedState(state, kDiskLeds, word); });
}

int TERVEBox3xxxFanControl(EBOX_HANDLE *h, int level)
{
    return CheckedWordUpdate(
        h, 1, TLIBC_SRC_FILE,
        [level] {
            if (level >= 1 && level <= 9) return true;
            syslog(LOG_ERR, "%s:%d Unsupport fan control", TLIBC_SRC_FILE, __LINE__);
            return false;
        },
        [level](unsigned &word) {
            word &= ~(kFanBitLow | kFanBitHigh);
            // Nine levels come down to four settings: 1 sets both bits (0x420), 2 to 4 the high
            // one (0x400), 5 the low one (0x20) and 6 to 9 neither.
            if (level == 1) word |= kFanBitLow | kFanBitHigh;
            else if (level <= 4) word |= kFanBitHigh;
            else if (level == 5) word |= kFanBitLow;
            return true;
        });
}

int TERVEBox3xxxPsuBuzzerMute(EBOX_HANDLE *h)
{
    int answer = 0;
    if (!OperationStart(h, 0, 1, &answer)) return answer;
    if (!Wait(h, TLIBC_SRC_FILE, __LINE__)) return 0;
    unsigned word = 0;
    int rc = 0;
    if (TERVEBox3xxxAllInputInfoGet(h, &word)) {
        // Bit 13 goes low, high and low again, which takes three writes where CheckedWordUpdate
        // makes one. The other bits are repeated each time, and a failed write does not stop the
        // next.
        rc = TERVEBoxGpioInfoSet(h, word & ~kBuzzerMute, 0);
        terv_disk::ebox_io::Pause(kBuzzerPauseUs);
        rc = TERVEBoxGpioInfoSet(h, word | kBuzzerMute, 0) && rc;
        terv_disk::ebox_io::Pause(kBuzzerPauseUs);
        rc = TERVEBoxGpioInfoSet(h, word & ~kBuzzerMute, 0) && rc;
    }
    Signal(h, TLIBC_SRC_FILE, __LINE__);
    return rc ? 1 : 0;
}

int TERVEBox3826PowerBtnDisableSet(EBOX_HANDLE *h, int disable)
{
    int answer = 0;
    if (!OperationStart(h, 0, 1, &answer)) return answer;
    if (h->ops.IsPowerBtnDisabled == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_NO_OPERATION);
        return 0;
    }
    // Asked before Wait, as TERVEBox3826IsPowerBtnDisabled takes the semaphore itself. A setting
    // already in place answers 1 without a write.
    int current = h->ops.IsPowerBtnDisabled(h);
    if (current == -1) return 0;
    if (current == (disable ? 1 : 0)) return 1;
    if (h->ops.Wait != nullptr && !h->ops.Wait(h)) {
        TLIBC_ERR_SET(TLIBC_ERR_EXEC_FAILED);
        return 0;
    }
    unsigned word = 0;
    int rc = 0;
    if (TERVEBox3xxxAllInputInfoGet(h, &word)) {
        word = disable ? word | kPowerBtnDisable : word & ~kPowerBtnDisable;
        rc = TERVEBoxGpioInfoSet(h, word, 0);
    }
    // A failed release sets the error but leaves the answer of the write as it is.
    if (h->ops.Signal != nullptr && !h->ops.Signal(h)) TLIBC_ERR_SET(TLIBC_ERR_EXEC_FAILED);
    return rc;
}
