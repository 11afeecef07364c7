// Migration steps of the system crontab: lines filtered out, the power-off and auto-update schedules.
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "step_support.h"
#include "terv_crontab.h"
#include "tlibc_err.h"
#include "tlibc_file_rewrite.h"
#include "tlibc_fixed_path.h"
#include "tlibc_line_reader.h"
#include "tlibc_raii.h"
#include "tlibc_szlist.h"
#include "updt_crontab_steps.h"

namespace {

enum class Filtered { kDone, kNotFiltered, kNotMoved };

// The crontab without the lines `drop` picks, read and written byte for byte
// (a NUL or a byte that is no UTF-8 keeps its line) and put in place beside
// it. A crontab that is no regular file (a FIFO, a link) is neither waited
// on nor replaced, and makes the step fail.
Filtered Filter(bool (*drop)(std::string_view line), bool *unreadable)
{
    tlibc::FileRewrite rewrite(TERV_CRONTAB_FILE);
    switch (rewrite.OpenSource()) {
    case tlibc::FileRewrite::kOpened:
        break;
    case tlibc::FileRewrite::kMissing:
        return Filtered::kNotFiltered;
    case tlibc::FileRewrite::kFailed:
        *unreadable = true;
        return Filtered::kNotFiltered;
    }
    // As the filtered copy was: root's, 0644.
    rewrite.SetOwnerAndMode(geteuid(), getegid(), 0644);
    if (!rewrite.Begin()) return Filtered::kNotFiltered;
    tlibc::LineReader lines(rewrite.Source());
    std::string_view line;
    while (lines.Next(&line)) {
        if (!drop(line) && !rewrite.Write(line)) return Filtered::kNotFiltered;
    }
    if (!lines.ReachedEnd(TLIBC_ERR_READ_FAILED)) return Filtered::kNotFiltered;
    if (rewrite.Commit()) return Filtered::kDone;
    return TLIBCErrGet() == TLIBC_ERR_RENAME_FAILED ? Filtered::kNotMoved : Filtered::kNotFiltered;
}

bool IsVacuum(std::string_view line)
{
    return line.find("vacuumdb") != std::string_view::npos;
}

// The pattern was the basic expression "/bin/rm -f /var/log/\*.html": its
// "." takes any one byte.
bool IsHtmlLogRemoval(std::string_view line)
{
    constexpr std::string_view kHead = "/bin/rm -f /var/log/*";
    for (size_t at = line.find(kHead); at != std::string_view::npos; at = line.find(kHead, at + 1)) {
        const std::string_view rest = line.substr(at + kHead.size());
        if (rest.size() > 4 && rest[0] != '\n' && rest.substr(1, 4) == "html") return true;
    }
    return false;
}

}  // namespace

int UpdateCrondConf(void)
{
    bool unreadable = false;
    if (Filter(IsVacuum, &unreadable) != Filtered::kDone) {
        syslog(LOG_ERR, "%s:%d Failed to remove vacuumdb from crontab.", TLIBC_SRC_FILE, __LINE__);
    }
    switch (Filter(IsHtmlLogRemoval, &unreadable)) {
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
    return unreadable ? -1 : 0;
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
