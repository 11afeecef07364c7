// The general backend's lines of "/etc/crontab": every line that starts the
// task runner is dropped and one line per enabled task written anew.
#include <syslog.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "terv_crontab.h"
#include "tervschedule.h"
#include "tlibc_err.h"
#include "tlibc_file_rewrite.h"

namespace {

// "8,11,14,17": from the run hour in steps of the repeat hour up to the
// larger of the last work hour and the run hour.
std::string HourList(const TERV_SCHED_TASK *t)
{
    char list[128] = {};
    size_t len = 0;
    uint32_t last = std::max(t->last_work_hour, t->run_hour);
    for (uint32_t hour = t->run_hour; hour <= last;) {
        int n = snprintf(list + len, sizeof list - len, len ? ",%d" : "%d", static_cast<int>(hour));
        if (n < 0 || len + static_cast<size_t>(n) >= sizeof list) break;
        len += static_cast<size_t>(n);
        if (hour + t->repeat_hour <= hour) break;  // wrapped around
        hour += t->repeat_hour;
    }
    return list;
}

std::string WeekdayList(const TERV_SCHED_TASK *t)
{
    std::string list;
    for (int d = 0; d <= 6; ++d) {
        if (t->week[d] == '0') continue;
        list += (list.empty() ? "" : ",") + std::to_string(d);
    }
    return list;
}

int Fail(int code)
{
    TLIBC_ERR_SET(code);
    return -1;
}

}  // namespace

// A disabled task gets no line, nor a weekly one whose week marks no day
// (cron refuses an empty day of week).
std::string tervschedule_crontab_line(const TERV_SCHED_TASK *t)
{
    if (t->state != TERV_SCHED_STATE_ENABLED) return "";
    std::string line = std::to_string(t->run_min) + "\t" +
                       (t->repeat_hour == 0 ? std::to_string(t->run_hour) : HourList(t)) + "\t";
    switch (t->type) {
    case TERV_SCHED_TYPE_ONCE:
    case TERV_SCHED_TYPE_YEARLY:
        line += std::to_string(t->start_day) + "\t" + std::to_string(t->start_month) + "\t*\t";
        break;
    case TERV_SCHED_TYPE_MONTHLY:
        line += std::to_string(t->start_day) + "\t*\t*\t";
        break;
    case TERV_SCHED_TYPE_WEEKLY: {
        std::string days = WeekdayList(t);
        if (days.empty()) return "";
        line += "*\t*\t" + days + "\t";
        break;
    }
    default:
        line += "*\t*\t*\t";
        break;
    }
    line += std::string("root\t") + TERVSCHEDULE_RUNNER + " --run id=" + std::to_string(t->id);
    // The line is built in 8192 bytes.
    if (line.size() > 8191) line.resize(8191);
    return line + "\n";
}

int tervschedule_crontab_write(const std::vector<std::string> &taskLines)
{
    tlibc::FileRewrite rw(TERV_CRONTAB_FILE);
    switch (rw.OpenSource()) {
    case tlibc::FileRewrite::kOpened: break;
    case tlibc::FileRewrite::kMissing: return Fail(TLIBC_ERR_OPEN_FAILED);
    case tlibc::FileRewrite::kFailed: return -1;
    }
    if (!rw.Begin()) return -1;

    char *line = nullptr;
    size_t cap = 0;
    ssize_t n;
    bool copied = true;
    while (copied && (n = getline(&line, &cap, rw.Source())) > 0) {
        if (strstr(line, TERVSCHEDULE_RUNNER) != nullptr) continue;
        copied = rw.Write(std::string_view(line, static_cast<size_t>(n)));
    }
    free(line);
    if (!copied) return -1;
    if (ferror(rw.Source())) return Fail(TLIBC_ERR_WRITE_FAILED);
    if (!rw.EndLine()) return -1;

    for (const std::string &taskLine : taskLines) {
        if (!taskLine.empty() && !rw.Write(taskLine)) return -1;
    }
    if (!rw.Commit()) return -1;
    if (TERVCrondHup() != 0) syslog(LOG_ERR, "%s:%d Failed to hup crond.", TLIBC_SRC_FILE, __LINE__);
    return 0;
}
