// Writing and removing crontab schedule lines, and the hang-up that makes
// crond reread "/etc/crontab".
#include <sys/stat.h>
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "terv_crontab.h"
#include "tlibc_err.h"
#include "tlibc_file_key_value.h"
#include "tlibc_file_util.h"
#include "tlibc_proc.h"
#include "tlibc_str.h"

namespace {

// Checks schedules, turns them into crontab lines and writes or removes those lines, with or
// without telling crond. A schedule passes validation, then line building, and is then either
// appended or handed to the update function, which replaces or adds it. Removal uses that same
// update function with no new line. The command text is the key by which an existing line is
// found. The plain functions hang up crond after a successful change; the NoHup ones leave that to
// the caller, which allows several changes to share one signal.
constexpr size_t kCronCommandLimit = 999;

// A failed hang-up is only logged: the file has already been changed, so callers still report
// success.
void HupCrond()
{
    if (TERVCrondHup() != 0) syslog(LOG_ERR, "%s (%d) Failed to hup crond", TLIBC_SRC_FILE, __LINE__);
}

void Refuse(const TERVSCHEDULE *s, const char *szFunc)
{
    TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
    syslog(LOG_ERR, "%s(%d): time or command error %d,%d,%d,%d,%s", szFunc, __LINE__, s->start_hour, s->minute,
           s->hour_interval, s->end_hour, s->command);
}

// cron turns a "%" into a line end and refuses a command of 999 bytes or
// more: such a command would run as another, or stop the file being read.
bool CronTakesCommand(const char *command)
{
    // The bounded length stops at 999, so 998 bytes is the longest command accepted.
    const size_t len = strnlen(command, kCronCommandLimit);
    return len < kCronCommandLimit && memchr(command, '%', len) == nullptr;
}

bool Valid(const TERVSCHEDULE *s, const char *szFunc)
{
    if (s == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        syslog(LOG_ERR, "%s(%d): PTERVSCHEDULE is NULL", szFunc, __LINE__);
        return false;
    }
    auto inDay = [](int h) { return h >= 0 && h <= 23; };
    // At least one of the day bits 0 to 6 must be set, and the hour range may not run past
    // midnight, since end must not be below start. Interval 0 is allowed and means a single run. A
    // line break in the command would start a second crontab entry.
    bool ok = (s->weekdays & 0x7F) != 0 && inDay(s->start_hour) && inDay(s->end_hour) &&
              s->end_hour >= s->start_hour && inDay(s->hour_interval) && s->minute >= 0 && s->minute <= 59 &&
              !tlibc::HasLineBreak(s->command) && CronTakesCommand(s->command);
    if (!ok) Refuse(s, szFunc);
    return ok;
}

// The line "minute hour * * weekdays root command", tab separated; false
// when it does not fit the buffer, since a cut line would run another command.
bool BuildLine(const TERVSCHEDULE *s, char *line, size_t size)
{
    char hour[20], wday[20];
    // Equal hours are written as a single hour even when an interval is given, so reading such a
    // line back yields interval 0.
    if (s->hour_interval == 0 || s->start_hour == s->end_hour) {
        snprintf(hour, sizeof hour, "%d", s->start_hour);
    } else {
        snprintf(hour, sizeof hour, "%d-%d/%d", s->start_hour, s->end_hour, s->hour_interval);
    }
    if (s->weekdays == 127) {
        snprintf(wday, sizeof wday, "*");
    } else {
        size_t len = 0;
        wday[0] = '\0';
        // The comma is written only once something precedes it: mask 42 gives "1,3,5". Even all
        // seven days take just 13 characters, which fits the buffer.
        for (int d = 0; d <= 6; ++d) {
            if ((s->weekdays & (1 << d)) == 0) continue;
            len += static_cast<size_t>(snprintf(wday + len, sizeof wday - len, len ? ",%d" : "%d", d));
        }
    }
    // Minute 30, hours 8 to 20 every 4 and mask 42 give the fields 30, 8-20/4, *, *, 1,3,5 and
    // root, followed by the command.
    std::string text = std::to_string(s->minute) + "\t" + hour + "\t*\t*\t" + wday + "\troot\t" + s->command;
    // The terminator needs a byte too, so a text exactly as long as the buffer is refused.
    if (text.size() >= size) return false;
    memcpy(line, text.c_str(), text.size() + 1);
    return true;
}

// The checked schedule's line, appended or in place of its command's line.
int WriteSchedule(const TERVSCHEDULE *s, int append, const char *szFunc)
{
    char line[1024];
    if (!BuildLine(s, line, sizeof line)) {
        Refuse(s, szFunc);
        return -1;
    }
    // Appending does no lookup, so a line already there for the same command stays beside the new
    // one.
    if (append) {
        if (TLIBCFileAddLine(TERV_CRONTAB_FILE, nullptr, line, TLIBC_FILE_INSERT_AFTER) < 1) {
            syslog(LOG_ERR, "%s (%d) Failed to add line in crontab (0x%x)", TLIBC_SRC_FILE, __LINE__, TLIBCErrGet());
            return -1;
        }
        return 0;
    }
    // Signal 0, because TERVScheduleSet hangs up crond itself and the NoHup variant must not.
    if (TERVCrontabUpdate(s->command, line, 0) < 0) {
        syslog(LOG_ERR, "%s(%d): fail to set the schedule to /etc/crontab", szFunc, __LINE__);
        return -1;
    }
    return 0;
}

int RemoveSchedule(const char *szCommand, int signal, const char *szFunc)
{
    if (szCommand == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    if (TERVCrontabUpdate(szCommand, nullptr, signal) < 0) {
        syslog(LOG_ERR, "%s(%d): fail to remove schedule to /etc/crontab", szFunc, __LINE__);
        return -1;
    }
    return 0;
}

}  // namespace

int TERVCrondHup()
{
    // Without a process id file there is no crond to tell, which counts as success.
    if (!TLIBCFileIsRegular(TERV_CROND_PID_FILE)) return 0;
    // The raw wait status, as callers have always had it.
    int status = -1;
    TLIBCProcShellRun("/bin/kill -HUP `/bin/cat /var/run/crond.pid` > /dev/null 2>&1", &status);
    return status;
}

int TERVScheduleSetNoHup(const TERVSCHEDULE *pSchedule, int append)
{
    if (!Valid(pSchedule, "TERVScheduleSetNoHup")) return -1;
    return WriteSchedule(pSchedule, append, "TERVScheduleSetNoHup");
}

int TERVScheduleSet(const TERVSCHEDULE *pSchedule, int append)
{
    if (!Valid(pSchedule, "TERVScheduleSet")) return -1;
    if (WriteSchedule(pSchedule, append, "TERVScheduleSet") < 0) return -1;
    HupCrond();
    return 0;
}

int TERVScheduleRemove(const char *szCommand)
{
    return RemoveSchedule(szCommand, 1, "TERVScheduleRemove");
}

int TERVScheduleRemoveNoHup(const char *szCommand)
{
    return RemoveSchedule(szCommand, 0, "TERVScheduleRemoveNoHup");
}

// With a new line, replaces the line found for the command or adds one when none is found; with
// null, removes it. A removal fails only on a negative result, so removing a command that has no
// line is no error, whereas a write must report at least one line.
int TERVCrontabUpdate(const char *szCommand, const char *szNewLine, int signal)
{
    if (szCommand == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    if (szNewLine != nullptr) {
        // Room for the longest line a schedule writes, so that every line
        // that could be added can also be found and replaced.
        char probe[1024];
        int found = TLIBCFileGetLine(TERV_CRONTAB_FILE, szCommand, probe, sizeof probe, 0);
        if (found < 0) {
            syslog(LOG_ERR, "%s (%d) Failed to get line in crontab (0x%x)", TLIBC_SRC_FILE, __LINE__, TLIBCErrGet());
            return -1;
        }
        if (found > 0) {
            if (TLIBCFileSetLine(TERV_CRONTAB_FILE, szCommand, szNewLine, 0) < 1) {
                syslog(LOG_ERR, "%s (%d) Failed to set line in crontab (0x%x)", TLIBC_SRC_FILE, __LINE__,
                       TLIBCErrGet());
                return -1;
            }
        } else if (TLIBCFileAddLine(TERV_CRONTAB_FILE, nullptr, szNewLine, TLIBC_FILE_INSERT_AFTER) < 1) {
            syslog(LOG_ERR, "%s (%d) Failed to add line in crontab (0x%x)", TLIBC_SRC_FILE, __LINE__, TLIBCErrGet());
            return -1;
        }
    } else if (TLIBCFileSetLine(TERV_CRONTAB_FILE, szCommand, nullptr, 0) < 0) {
        syslog(LOG_ERR, "%s (%d) Failed to remove line in crontab (0x%x)", TLIBC_SRC_FILE, __LINE__, TLIBCErrGet());
        return -1;
    }
    // Sets the mode again after each successful change; the result is not checked.
    chmod(TERV_CRONTAB_FILE, 0644);
    if (signal == 1) HupCrond();
    return 0;
}
