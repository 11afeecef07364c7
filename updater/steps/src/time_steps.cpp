// Migration steps of the time settings: the time zone files and the NTP daemon's configuration.
#include <syslog.h>

#include <cstdio>
#include <cstdlib>

#include "step_support.h"
#include "terv_crontab.h"
#include "terv_time.h"
#include "tlibc_file_key_value.h"
#include "tlibc_file_util.h"
#include "tlibc_raii.h"
#include "updt_time_steps.h"

namespace {

const char kNtpConf[] = "/etc/ntp.conf";

// Removes the first line of "/etc/ntp.conf" that holds the text; a failure
// is logged with the line's name and the step goes on.
void RemoveNtpLine(const char *text, const char *name)
{
    if (TERVTimeUpdateConf(text, nullptr) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to remove %s in /etc/ntp.conf." TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, name,
               TLIBC_ERR_ARGS);
    }
}

// The line that is to be the only server line, into `line` (128 bytes):
// the preferred line, else the first server line marked preferred, else
// the local clock. False when no such line can be had whole; the server
// lines must then stay as they are.
bool PreferredServerLine(char (&line)[128])
{
    int found = TLIBCFileGetLine(kNtpConf, "prefer", line, sizeof line, 0);
    if (found < 0) {
        syslog(LOG_ERR, "%s:%d Failed to get prefer line in /etc/ntp.conf." TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
               TLIBC_ERR_ARGS);
        return false;
    }
    if (found > 0) return true;

    char server[128] = "";
    found = TLIBCFileGetLine(kNtpConf, "server", server, sizeof server, 0);
    if (found < 0) {
        syslog(LOG_ERR, "%s:%d Failed to get server line in /etc/ntp.conf." TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
               TLIBC_ERR_ARGS);
        return false;
    }
    if (found == 0) {
        snprintf(line, sizeof line, "%s", "server 127.127.1.0 prefer");
        return true;
    }
    const int len = snprintf(line, sizeof line, "%s prefer", server);
    if (len < 0 || static_cast<size_t>(len) >= sizeof line) {
        syslog(LOG_ERR, "%s:%d The server line is too long to be marked prefer in /etc/ntp.conf.", TLIBC_SRC_FILE,
               __LINE__);
        return false;
    }
    return true;
}

}  // namespace

int UpdateZoneInfo(void)
{
    char buf[256] = "";
    tlibc::HeapPtr<char> grown;
    char *zone = buf;
    size_t need = 0;
    if (TERVZoneGet(buf, sizeof buf, &need) != 0) {
        bool read = false;
        if (TLIBCErrGet() == TLIBC_ERR_BUFFER_TOO_SMALL && need > 0) {
            grown.reset(static_cast<char *>(calloc(need, 1)));
            read = grown != nullptr && TERVZoneGet(grown.get(), need, &need) == 0;
            zone = grown.get();
        }
        if (!read) {
            syslog(LOG_ERR, "%s:%d get timezone failed", TLIBC_SRC_FILE, __LINE__);
            return -1;
        }
    }
    syslog(LOG_WARNING, "update zoneinfo: %s", zone);
    // The zone's own rules decide the clock flag now; it is read as the
    // flag's owner always did, but nothing of it is passed on.
    int daylightSaving = 0;
    if (TERVZoneIsDayLightSaving(&daylightSaving) != 0) daylightSaving = 0;
    if (TERVZoneSet(zone) < 0) {
        syslog(LOG_ERR, "%s:%d set timezone failed", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    return 0;
}

int UpdateNtpConf(void)
{
    if (TERVCrontabUpdate("/usr/sbin/ntpdate", nullptr, 0) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to remove ntpdate in /etc/crontab." TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
               TLIBC_ERR_ARGS);
    }
    if (!TLIBCFileIsRegular(kNtpConf)) return 0;

    RemoveNtpLine("logfile", "logfile");
    RemoveNtpLine("fudge", "fudge");
    RemoveNtpLine("driftfile", "driftfile");

    char line[128] = "";
    if (PreferredServerLine(line)) {
        for (;;) {
            const int removed = TLIBCFileSetLine(kNtpConf, "server", nullptr, 0);
            if (removed == 0) break;
            if (removed < 0) {
                syslog(LOG_ERR, "%s:%d Failed to remove server line in /etc/ntp.conf." TLIBC_ERR_FMT, TLIBC_SRC_FILE,
                       __LINE__, TLIBC_ERR_ARGS);
                break;
            }
        }
        if (TERVTimeUpdateConf("prefer", line) < 0) {
            syslog(LOG_ERR, "%s:%d Failed to insert prefer server in /etc/ntp.conf." TLIBC_ERR_FMT, TLIBC_SRC_FILE,
                   __LINE__, TLIBC_ERR_ARGS);
        }
    }

    if (TERVTimeUpdateConf("includefile /etc/ntp.conf.pool", nullptr) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to remove includefile /etc/ntp.conf.pool", TLIBC_SRC_FILE, __LINE__);
        return 0;
    }
    TLIBCFileUnlink("/etc/ntp.conf.pool");
    return 0;
}
