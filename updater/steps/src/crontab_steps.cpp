// Migration steps of the system crontab: lines filtered out, the power-off and auto-update schedules.
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "step_support.h"
#include "terv_crontab.h"
#include "tlibc_err.h"
#include "tlibc_fixed_path.h"
#include "tlibc_raii.h"
#include "tlibc_szlist.h"
#include "updt_crontab_steps.h"
#include "updt_shell_quote.h"
#include "updt_shell_status.h"
#include "tlibc_tmp_names.h"

namespace {

// grep -v ends with 1 when it drops every line, which is a good result;
// anything above means the copy is not the crontab and must not replace it.
bool FilterRan(int status)
{
    return status == 0 || status == 1;
}

enum class Filtered { kDone, kNotFiltered, kNotMoved };

// Runs the filter over the crontab into a private file beside the fixed
// "/tmp/crontab_tmp" (everyone may write in "/tmp", and the shell's
// redirection would follow a link planted there) and moves it over the
// crontab.
Filtered Filter(const char *filter)
{
    tlibc::PrivateFile copy(TLIBC_TMP_CRONTAB_COPY);
    if (!copy.Made() || fchmod(copy.Fd(), 0644) != 0) return Filtered::kNotFiltered;
    const std::string line = std::string(filter) + " /etc/crontab > %s";
    if (!FilterRan(UPDTToolStatus(line.c_str(), {copy.Path()}))) return Filtered::kNotFiltered;
    const int moved = UPDTToolStatus("mv -f %s /etc/crontab", {copy.Path()});
    if (moved == 0) copy.Keep();
    return moved < 0 ? Filtered::kNotMoved : Filtered::kDone;
}

}  // namespace

int UpdateCrondConf(void)
{
    if (Filter("grep -v 'vacuumdb'") != Filtered::kDone) {
        syslog(LOG_ERR, "%s:%d Failed to remove vacuumdb from crontab.", TLIBC_SRC_FILE, __LINE__);
    }
    switch (Filter("grep -v '/bin/rm -f /var/log/\\*.html'")) {
    case Filtered::kDone:
        break;
    case Filtered::kNotFiltered:
        syslog(LOG_ERR, "%s:%d Failed to remove \"rm -f /var/log/\\*.html\" from crontab.", TLIBC_SRC_FILE,
               __LINE__);
        break;
    case Filtered::kNotMoved:
        syslog(LOG_ERR, "%s:%d Failed to remove \"rm -f /var/log/*.html\" from crontab.", TLIBC_SRC_FILE, __LINE__);
        break;
    }

    syslog(LOG_ERR, "%s:%d %s", TLIBC_SRC_FILE, __LINE__, "UpdateCrondConf");
    return 0;
}

int UpdatePoweroffTask(void)
{
    const char kPoweroff[] = "/sbin/poweroff";
    const char kCheck[] = "/usr/terv/bin/terv_poweroff_feasible_check";
    // Whether a line of the check already runs at the schedule's times: a
    // run cut between its append and its removal left it.
    auto checkAt = [&](const TERVSCHEDULE &at) {
        tlibc::SzList lines(TLIBCSzListAlloc(1024));
        if (lines.p == nullptr || TLIBCFileReadLines(TERV_CRONTAB_FILE, &lines.p) < 0) return false;
        for (int i = 0; i < lines.p->nItem; ++i) {
            std::string line = TLIBCSzListGet(lines.p, i);
            if (!line.empty() && line.back() == '\n') line.pop_back();
            if (line.find(kCheck) == std::string::npos) continue;
            // The line itself is the text that finds it.
            TERVSCHEDULE s{};
            if (TERVScheduleGet(line.c_str(), &s) == 1 && strcmp(s.command, kCheck) == 0 &&
                s.weekdays == at.weekdays && s.start_hour == at.start_hour && s.hour_interval == at.hour_interval &&
                s.end_hour == at.end_hour && s.minute == at.minute) {
                return true;
            }
        }
        return false;
    };
    // The new line goes in before the old one goes out, so a failed write
    // loses no schedule, and a removal that fails ends the walk instead of
    // finding the same line again.
    for (;;) {
        TERVSCHEDULE schedule{};
        const int found = TERVScheduleGet(kPoweroff, &schedule);
        if (found < 0) {
            syslog(LOG_ERR, "%s:%d Failed to get poweroff task", TLIBC_SRC_FILE, __LINE__);
            return -1;
        }
        if (found == 0) return 0;
        snprintf(schedule.command, sizeof schedule.command, "%s", kCheck);
        if (!checkAt(schedule) && TERVScheduleSetNoHup(&schedule, 1) < 0) {
            syslog(LOG_ERR, "%s:%d Failed to set poweroff task" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
                   TLIBC_ERR_ARGS);
            return -1;
        }
        if (TERVScheduleRemoveNoHup(kPoweroff) < 0) {
            syslog(LOG_ERR, "%s:%d Failed to remove poweroff task" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
                   TLIBC_ERR_ARGS);
            return -1;
        }
    }
}

int UpdateAutoUpdateSchedule(void)
{
    const char kOldCommand[] = "/usr/terv/bin/autoupdate.php";
    TERVSCHEDULE schedule{};
    if (TERVScheduleGet(kOldCommand, &schedule) != 1) return 0;
    // The new schedule is written first: a failure in between keeps one.
    snprintf(schedule.command, sizeof schedule.command, "%s", "/usr/terv/sbin/tervupgrade --fetch-all");
    if (TERVScheduleSet(&schedule, 0) < 0) {
        syslog(LOG_ERR, "%s:%d Fail to set autoupdate schedule. " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
               TLIBC_ERR_ARGS);
        return -1;
    }
    if (TERVScheduleRemove(kOldCommand) < 0) {
        syslog(LOG_ERR, "%s:%d Fail to remove autoupdate schedule. " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
               TLIBC_ERR_ARGS);
        return -1;
    }
    return 0;
}
