// The system's time zone: its name in the settings, the compiled zone file
// "/etc/localtime", the short zone string "/etc/TZ", "/etc/sysconfig/clock"
// and the kernel's offset.
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "terv_kernel_time.h"
#include "terv_time.h"
#include "tlibc_err.h"
#include "tlibc_file_key_value.h"
#include "tlibc_file_lock.h"
#include "tlibc_proc.h"

namespace {

constexpr const char *kClock = "/etc/sysconfig/clock";
constexpr const char *kClockTmp = "/etc/sysconfig/clock.tmp";
constexpr const char *kShortZone = "/etc/TZ";

// A name that leads out of the zone folder ("../../etc/shadow") would copy
// any file to the world-readable "/etc/localtime".
bool LeavesZoneDir(const char *szZone)
{
    std::string name = std::string("/") + szZone + "/";
    return name.find("/../") != std::string::npos;
}

void WriteShortZone(const char *szZone)
{
    char shortZone[80];
    if (TLIBCFileGetKeyValue(TERV_ZONE_LIST, szZone, shortZone, sizeof shortZone, 0) <= 0) {
        syslog(LOG_ERR, "%s (%d) Failed to get the short zone [%s] from [%s]", TLIBC_SRC_FILE, __LINE__, szZone,
               TERV_ZONE_LIST);
        return;
    }
    FILE *fp = fopen(kShortZone, "w");
    if (fp == nullptr) {
        syslog(LOG_ERR, "%s(%d): fopen %s failed", "TERVZoneSet", __LINE__, kShortZone);
        return;
    }
    fprintf(fp, "%s\n", shortZone);
    if (fflush(fp) != 0) syslog(LOG_ERR, "%s(%d): fflush failed", "TERVZoneSet", __LINE__);
    if (fsync(fileno(fp)) != 0) syslog(LOG_ERR, "%s(%d): fsync failed", "TERVZoneSet", __LINE__);
    if (fclose(fp) != 0) syslog(LOG_ERR, "%s(%d): fclose failed", "TERVZoneSet", __LINE__);
}

// "/etc/sysconfig/clock" through its temporary file; false on failure.
bool WriteClock(const char *szZone, bool daylightSaving)
{
    FILE *fp = fopen(kClockTmp, "w");
    if (fp == nullptr) {
        syslog(LOG_ERR, "%s(%d): fopen SZF_CLOCK_TMP failed", "TERVZoneSet", __LINE__);
        return false;
    }
    fprintf(fp, daylightSaving ? "ZONE=Timezone/%s\nUTC=true\nARC=false\n" : "ZONE=Timezone/%s\nUTC=false\nARC=false\n",
            szZone);
    const char *failed = nullptr;
    if (fflush(fp) != 0) failed = "fflush";
    else if (fsync(fileno(fp)) != 0) failed = "fsync";
    if (fclose(fp) != 0 && failed == nullptr) failed = "fclose";
    if (failed != nullptr) {
        syslog(LOG_ERR, "%s(%d): %s failed", "TERVZoneSet", __LINE__, failed);
        TLIBC_ERR_SET(TLIBC_ERR_WRITE_FAILED);
        unlink(kClockTmp);
        return false;
    }
    return rename(kClockTmp, kClock) == 0;
}

}  // namespace

int TERVZoneGet(char *szBuf, size_t cbBuf, size_t *pcbLen)
{
    tlibc::NamedLock lock(TLIBC_LOCK_TERVINFO | TLIBC_LOCK_SHARED_NB, 5);
    if (!lock.held()) {
        TLIBC_ERR_SET(TLIBC_ERR_LOCK_FAILED);
        return -1;
    }
    if (pcbLen == nullptr || (szBuf == nullptr && cbBuf != 0)) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    char zone[256];
    int len = TLIBCFileGetKeyValue(TLIBC_INFO_FILE, "timezone", zone, sizeof zone, 0);
    if (len <= 0) return -1;
    *pcbLen = static_cast<size_t>(len);
    if (szBuf != nullptr) {
        if (cbBuf < static_cast<size_t>(len)) {
            TLIBC_ERR_SET(TLIBC_ERR_BUFFER_TOO_SMALL);
            return -1;
        }
        memcpy(szBuf, zone, static_cast<size_t>(len));
    }
    if (lock.Release() != 0) {
        TLIBC_ERR_SET(TLIBC_ERR_UNLOCK_FAILED);
        return -1;
    }
    return 0;
}

int TERVZoneIsDayLightSaving(int *pIsDst)
{
    if (pIsDst == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        syslog(LOG_ERR, "%s: parameter error", "TERVZoneIsDayLightSaving");
        return -1;
    }
    char utc[16];
    if (TLIBCFileGetKeyValue(kClock, "UTC", utc, sizeof utc, 0) <= 0) {
        syslog(LOG_ERR, "%s: fail to get UTC", "TERVZoneIsDayLightSaving");
        return -1;
    }
    *pIsDst = strcasecmp(utc, "true") == 0 ? 1 : 0;
    return 0;
}

int TERVZoneSet(const char *szZone)
{
    tlibc::NamedLock lock(TLIBC_LOCK_TERVINFO | TLIBC_LOCK_EXCLUSIVE_NB, 5);
    if (!lock.held()) {
        syslog(LOG_ERR, "%s(%d): lock file failed", "TERVZoneSet", __LINE__);
        return -1;
    }
    if (szZone == nullptr) {
        syslog(LOG_ERR, "%s(%d): szZone input null", "TERVZoneSet", __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    if (strcmp(szZone, "Kwajalein") == 0) szZone = "Fiji";

    char zoneFile[256];
    int n = snprintf(zoneFile, sizeof zoneFile, "%s%s", TERV_ZONE_DIR, szZone);
    struct stat st;
    if (n >= static_cast<int>(sizeof zoneFile) || LeavesZoneDir(szZone) || lstat(zoneFile, &st) != 0 ||
        !S_ISREG(st.st_mode)) {
        syslog(LOG_ERR, "%s(%d): stat [%s] failed", "TERVZoneSet", __LINE__, zoneFile);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }

    // The old "/etc/localtime" is replaced, not written through: where it is
    // a link into the zone database, that zone's file stays intact.
    if (TLIBCProcExec("/bin/cp", "-f", "--remove-destination", zoneFile, "/etc/localtime") != 0) {
        syslog(LOG_ERR, "%s(%d): call system[/bin/cp -f %s /etc/localtime] failed", "TERVZoneSet", __LINE__, zoneFile);
        TLIBC_ERR_SET(TLIBC_ERR_FAILED);
        return -1;
    }
    if (TLIBCFileSetKeyValue(TLIBC_INFO_FILE, "timezone", szZone, TLIBC_INFO_LINE_FORMAT) < 0) {
        syslog(LOG_ERR, "%s(%d): set key value failed for timezone [%s]", "TERVZoneSet", __LINE__, szZone);
    }
    WriteShortZone(szZone);
    // The indicator still describes the zone this process had loaded.
    if (!WriteClock(szZone, daylight != 0)) return -1;

    tzset();
    TERVKernelTimeZoneSet(static_cast<int>(timezone / 60));
    return 1;
}
