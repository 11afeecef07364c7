// The system's time zone: its name in the settings, the compiled zone file
// "/etc/localtime", the short zone string "/etc/TZ", "/etc/sysconfig/clock"
// and the kernel's offset.
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "terv_kernel_time.h"
#include "terv_time.h"
#include "tlibc_err.h"
#include "tlibc_file_key_value.h"
#include "tlibc_file_lock.h"
#include "tlibc_file_rewrite.h"
#include "tlibc_fixed_path.h"
#include "tlibc_raii.h"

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

// The whole content of a regular file at the path; a link, a FIFO or
// anything unreadable gives none.
std::optional<std::string> RegularContent(const char *path)
{
    tlibc::File fp(tlibc::FopenNoFollow(path, "r"));
    if (!fp) return std::nullopt;
    std::string text;
    for (char chunk[4096]; const size_t n = fread(chunk, 1, sizeof chunk, fp.get());) text.append(chunk, n);
    if (ferror(fp.get())) return std::nullopt;
    return text;
}

enum class Put { kKept, kWritten, kNotOpened, kNotWritten, kNotCommitted };

// The file, root's 0644, holds the text: one already holding it is left as
// it is; otherwise the text goes to a file beside it, synced, and is renamed
// over it with its folder synced, so that a cut leaves the old file or the
// new one (never none, nor a part).
Put PutWhole(const char *path, const std::string &text)
{
    const std::optional<std::string> now = RegularContent(path);
    struct stat st;
    if (now && *now == text && lstat(path, &st) == 0 && (st.st_mode & 07777) == 0644 && st.st_uid == geteuid()) {
        return Put::kKept;
    }
    tlibc::FileRewrite rewrite(path);
    rewrite.SetOwnerAndMode(geteuid(), getegid(), 0644);
    rewrite.SyncFolder();
    if (!rewrite.Begin()) return Put::kNotOpened;
    if (!rewrite.Write(text)) return Put::kNotWritten;
    return rewrite.Commit() ? Put::kWritten : Put::kNotCommitted;
}

void WriteShortZone(const char *szZone)
{
    char shortZone[80];
    if (TLIBCFileGetKeyValue(TERV_ZONE_LIST, szZone, shortZone, sizeof shortZone, 0) <= 0) {
        syslog(LOG_ERR, "%s (%d) Failed to get the short zone [%s] from [%s]", TLIBC_SRC_FILE, __LINE__, szZone,
               TERV_ZONE_LIST);
        return;
    }
    switch (PutWhole(kShortZone, std::string(shortZone) + "\n")) {
    case Put::kKept:
    case Put::kWritten:
        break;
    case Put::kNotOpened:
        syslog(LOG_ERR, "%s(%d): fopen %s failed", "TERVZoneSet", __LINE__, kShortZone);
        break;
    case Put::kNotWritten:
        syslog(LOG_ERR, "%s(%d): fflush failed", "TERVZoneSet", __LINE__);
        break;
    case Put::kNotCommitted:
        syslog(LOG_ERR, "%s(%d): fsync failed", "TERVZoneSet", __LINE__);
        break;
    }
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
    const std::optional<std::string> zone = RegularContent(zoneFile);
    const Put put = zone ? PutWhole("/etc/localtime", *zone) : Put::kNotOpened;
    if (put != Put::kKept && put != Put::kWritten) {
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
