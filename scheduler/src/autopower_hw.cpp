// The power-on schedule's way to the hardware: the low-standby-power (EuP)
// mode, the conversion to UTC and the driver's schedule request.
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "terv_autopower.h"
#include "terv_bios_dev_io.h"
#include "terv_ebox.h"
#include "tlibc_check.h"
#include "tlibc_clock.h"
#include "tlibc_conf.h"
#include "tlibc_err.h"
#include "tlibc_file_key_value.h"
#include "tlibc_raii.h"

namespace {

// Turns the enabled auto-power-on entries into one schedule record in UTC, hands it to the BIOS
// device and then tells the power micro-controller whether a schedule is in force.
// TERVAutoPowerOnSet starts the path: it reads the configuration, has the EuP mode updated and
// calls TERVAutoPowerOnHWSet, which converts and sends. TERVEupStatusModify picks the mode from
// Wake-on-LAN and the configured entries, and TERVSuperIOEupControl writes it into a Super I/O
// register. The functions share no state in memory; those that talk to the device open it for
// themselves.
constexpr uint8_t kEupLdn = 4;
constexpr uint8_t kEupRegister = 0xFA;
// Bits 1 and 4 are switched together; the other six bits of the register are written back as they
// were read.
constexpr uint8_t kEupBits = 0x12;

// A moved day of the week: index k + d, k 0 the day before, 1 the same day,
// 2 the day after.
constexpr uint8_t kDayBit[] = {0x40, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x01};

// An entry counts when its flag is exactly 1, the same test TERVAutoPowerOnSet applies when it
// packs the record, so the EuP choice and the schedule sent agree. A count of zero gives false.
bool AnyEnabled(const TERV_AUTOPOWER_SCHED *pEntries, int count)
{
    for (int i = 0; i < count; ++i) {
        if (pEntries[i].enabled == 1) return true;
    }
    return false;
}

// Seconds of UTC minus local time now: the standard zone's offset less the
// daylight-saving shift in force.
long UtcMinusLocal()
{
    // localtime_r need not load the zone, so tzset must run first for the global timezone (seconds
    // west of UTC) to be valid below.
    tzset();
    time_t now = TLIBCClockNow();
    tm local{};
    localtime_r(&now, &local);
    long shift = 0;
    if (local.tm_isdst > 0) {
        // Reading the same wall clock as standard time gives a later moment, and the difference is
        // the shift. In a zone one hour east with summer time in force, timezone is -3600 and
        // shift 3600, so the result is -7200.
        local.tm_isdst = 0;
        shift = static_cast<long>(mktime(&local) - now);
    }
    return timezone - shift;
}

void ToUtc(const TERV_AUTOPOWER_HW_SCHED &in, TERV_AUTOPOWER_HW_SCHED *out)
{
    memset(out, 0, sizeof *out);
    out->count = in.count;
    out->enabled = in.enabled;
    long offset = UtcMinusLocal();
    int hours = static_cast<int>(offset / 3600);
    // Division and remainder truncate toward zero, so both parts carry the sign of the offset:
    // -19800 gives -5 hours and -30 minutes.
    int minutes = static_cast<int>((offset % 3600) / 60);
    int used = in.count < 0 ? 0 : in.count > TERV_AUTOPOWER_MAX_ENTRIES ? TERV_AUTOPOWER_MAX_ENTRIES : in.count;
    for (int i = 0; i < used; ++i) {
        int hour = in.sched[i].hour;
        int x = in.sched[i].minute + minutes;
        if (x < 0) {
            --hour;
        } else if (x >= 60) {
            ++hour;
        }
        // Adding 24 keeps t positive for a run that falls on the day before, so k can tell the
        // day. At -5:30, 03:10 gives x = -20, hour 2 and t = 21: k is 0 and the UTC time is 21:40
        // the day before.
        int t = hour + hours + 24;
        int k = t / 24;
        out->sched[i].minute = static_cast<uint8_t>((x + 60) % 60);
        out->sched[i].hour = static_cast<uint8_t>(t % 24);
        uint8_t mask = 0;
        for (int d = 0; d <= 6; ++d) {
            // Each weekday bit moves by k - 1 days and wraps round the week. With k = 0, bit 1
            // (0x02) reads index 1 and becomes 0x01, while bit 0 reads index 0 and becomes 0x40.
            if ((in.sched[i].weekdays & (1 << d)) && k + d >= 0 && k + d < 9) mask |= kDayBit[k + d];
        }
        out->sched[i].weekdays = mask;
    }
}

}  // namespace

int TERVAutoPowerOnSet()
{
    TERV_AUTOPOWER_SCHED entries[TERV_AUTOPOWER_MAX_ENTRIES];
    int n = TERVAutoPowerConfGet(0, TERV_AUTOPOWER_MAX_ENTRIES, entries);
    if (n < 0) return -1;
    TERV_AUTOPOWER_HW_SCHED sched{};
    for (int i = 0; i < n; ++i) {
        if (entries[i].enabled != 1) continue;
        // Enabled entries are packed without gaps, because ToUtc converts the first count slots
        // and nothing beyond them.
        auto &r = sched.sched[sched.count++];
        r.minute = static_cast<uint8_t>(entries[i].minute);
        r.hour = static_cast<uint8_t>(entries[i].hour);
        r.weekdays = static_cast<uint8_t>(entries[i].weekdays);
    }
    // With no enabled entry the empty record is still sent, which is how an earlier schedule gets
    // switched off.
    sched.enabled = sched.count > 0 ? 1 : 0;
    TERVEupStatusModify();
    if (TERVAutoPowerOnHWSet(&sched) < 0) {
        syslog(LOG_ERR, "%s:%d set auto poweron fail", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    return 0;
}

int TERVEupStatusModify()
{
    tlibc::Fd dev(TERVBiosDevOpen());
    if (dev.get() < 0) {
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return -1;
    }
    int status = terv_disk::bios::Request(dev.get(), TERV_BIOS_EUP_STATUS_GET, nullptr, 0);
    // Status 2 ends the call before the register is touched, whatever Wake-on-LAN and the schedule
    // say.
    if (status == 2) return 0;
    int ports = TERVLanPortNumGet();
    if (ports <= 0) {
        TLIBC_ERR_SET(TLIBC_ERR_EXEC_FAILED);
        return -1;
    }
    // One port with Wake-on-LAN is enough to turn EuP off, and this is decided before the schedule
    // is looked at.
    for (int i = 0; i < ports; ++i) {
        char name[16];
        snprintf(name, sizeof name, "eth%d", i);
        if (TERVNetWOLIsEnabled(name)) {
            TERVSuperIOEupControl(0);
            return 0;
        }
    }
    // With status 0 the schedule does not hold EuP back; another status, a failed request
    // included, makes an enabled entry turn it off.
    if (status != 0) {
        TERV_AUTOPOWER_SCHED entries[TERV_AUTOPOWER_MAX_ENTRIES];
        int n = TERVAutoPowerConfGet(0, TERV_AUTOPOWER_MAX_ENTRIES, entries);
        if (n < 0) return -1;
        if (AnyEnabled(entries, n)) {
            TERVSuperIOEupControl(0);
            return 0;
        }
    }
    TERVSuperIOEupControl(1);
    return 0;
}

int TERVSuperIOEupControl(int on)
{
    tlibc::Fd dev(TERVBiosDevOpen());
    if (dev.get() < 0) {
        syslog(LOG_ERR, "%s:%d open tervbios faild.", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return -1;
    }
    TERV_SUPERIO_REG reg{kEupLdn, kEupRegister, 0};
    if (terv_disk::bios::Request(dev.get(), TERV_BIOS_SUPERIO_READ, &reg, sizeof reg) < 0) {
        syslog(LOG_ERR, "%s:%d superio read faild.", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_READ_FAILED);
        return -1;
    }
    // The register is read, changed and written back so that the neighbouring bits survive. A
    // value of 0x41 becomes 0x53 when switched on, and 0x53 goes back to 0x41 when switched off.
    reg.value = on ? static_cast<uint8_t>(reg.value | kEupBits) : static_cast<uint8_t>(reg.value & ~kEupBits);
    if (terv_disk::bios::Request(dev.get(), TERV_BIOS_SUPERIO_WRITE, &reg, sizeof reg) < 0) {
        syslog(LOG_ERR, "%s:%d superio write faild.", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_WRITE_FAILED);
        return -1;
    }
    return 0;
}

int TERVLanPortNumGet()
{
    tlibc::File fp(fopen("/proc/sys/kernel/terv_internal_netif_num", "r"));
    int n = 0;
    // The kernel's count wins if it is positive; otherwise the configured maxlanport is taken, and
    // 1 if that is absent too. Text without digits converts to 0, which TERVEupStatusModify
    // rejects.
    if (fp && fscanf(fp.get(), "%d", &n) == 1 && n > 0) return n;
    char value[16];
    if (TLIBCFileGetKeyValue("/etc.defaults/tervinfo.conf", "maxlanport", value, sizeof value, 0) > 0) {
        return static_cast<int>(strtol(value, nullptr, 10));
    }
    return 1;
}

int TERVNetWOLIsEnabled(const char *szIfName)
{
    if (szIfName == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return 0;
    }
    if (!TLIBCConfDefaultKeyIsYes("support_wol")) return 0;
    char key[32];
    char value[32];
    snprintf(key, sizeof key, "%s%s", szIfName, "_wol_options");
    // The key is built from the interface name, such as eth0_wol_options. A missing or empty value
    // counts as off, as does "d"; other option letters count as on.
    if (TLIBCFileGetKeyValue("/etc/tervinfo.conf", key, value, sizeof value, 0) <= 0) return 0;
    return strcmp(value, "d") != 0 ? 1 : 0;
}

int TERVAutoPowerOnHWSet(const TERV_AUTOPOWER_HW_SCHED *pSched)
{
    if (pSched == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    tlibc::Fd dev(TERVBiosDevOpen());
    if (dev.get() < 0) {
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return -1;
    }
    TERV_AUTOPOWER_HW_SCHED sched = *pSched;
    // Callers pass local time. The caller's record is left alone: the conversion writes to the
    // copy, and a disabled schedule is sent as it came.
    if (pSched->enabled != 0) ToUtc(*pSched, &sched);
    if (terv_disk::bios::Request(dev.get(), TERV_BIOS_AUTOPOWER_SET, &sched, sizeof sched) < 0) {
        TLIBC_ERR_SET(TLIBC_ERR_WRITE_FAILED);
        return -1;
    }
    // The micro-controller is told after the driver has accepted the record, so a failed request
    // leaves it with its previous command.
    TERVHWCommandSend(pSched->enabled != 0 ? 0x5700 : 0x5701, 0, nullptr);
    return 0;
}
