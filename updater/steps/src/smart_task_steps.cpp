// Migration step of the S.M.A.R.T. test schedules: crontab lines become scheduler tasks.
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <map>
#include <string>

#include "step_support.h"
#include "terv_crontab.h"
#include "terv_disk_port.h"
#include "tervsched.h"
#include "tervschedgetter.h"
#include "tervschedsetter.h"
#include "tlibc_line_reader.h"
#include "tlibc_raii.h"
#include "updt_shell_quote.h"
#include "updt_smart_steps.h"

namespace {

constexpr char kSmartTasks[] = "/usr/terv/etc/smarttasks.info";
constexpr char kOldCommand[] = "/usr/terv/bin/smartctl";
constexpr char kTestProgram[] = "/usr/terv/bin/terv_smart_test";

struct SmartLine {
    std::string disks;
    std::string type;
    unsigned mask = 0;
    int hour = 0;
    int minute = 0;
};

// "disks\ttype\tmask\thour:minute"; false when a field is missing or the
// disks or type are longer than the tool takes.
bool ParseLine(const char *line, SmartLine *out)
{
    char disks[16] = "";
    char type[16] = "";
    if (sscanf(line, "%15[^\t\n]\t%15[^\t\n]\t%x\t%d:%d", disks, type, &out->mask, &out->hour, &out->minute) != 5) {
        return false;
    }
    // A blank of the format matches no blank too: a field cut at 15
    // characters would run on into the next.
    const char *first = strchr(line, '\t');
    if (first == nullptr || static_cast<size_t>(first - line) != strlen(disks)) return false;
    const char *second = strchr(first + 1, '\t');
    if (second == nullptr || static_cast<size_t>(second - first - 1) != strlen(type)) return false;
    out->disks = disks;
    out->type = type;
    return true;
}

std::string TaskName(const std::string &disks)
{
    char name[256];
    DISK_PATH_INFO info{};
    if (TERVDiskPathParse(disks.c_str(), &info) < 0) {
        snprintf(name, sizeof name, "Test on %s", disks.c_str());
    } else if (info.cnr == DISK_CNR_EUNIT) {
        char unit[64];
        snprintf(unit, sizeof unit, "%s-%d", "Enclosure", info.encId);
        snprintf(name, sizeof name, "Test on %s disk %d", unit, info.idx);
    } else if (info.cnr == DISK_CNR_ESATA) {
        snprintf(name, sizeof name, "Test on eSata");
    } else if (info.cnr == DISK_CNR_INTERNAL) {
        snprintf(name, sizeof name, "Test on disk %d", info.idx);
    } else {
        snprintf(name, sizeof name, "Test on %s", disks.c_str());
    }
    return name;
}

std::string Week(unsigned mask)
{
    std::string week(7, '0');
    for (int i = 0; i < 7; ++i) {
        if ((mask & (1u << i)) != 0) week[i] = '1';
    }
    return week;
}

void FillTask(TERV_SCHED_TASK *task, const SmartLine &line)
{
    TERVSchedTaskSetName(task, TaskName(line.disks).c_str());
    if (line.mask == 127) {
        TERVSchedTaskSetTypeDaily(task);
    } else {
        TERVSchedTaskSetTypeWeekly(task);
    }
    TERVSchedTaskSetWeek(task, Week(line.mask).c_str());
    TERVSchedTaskSetState(task, 1);
    TERVSchedTaskSetOwner(task, 0);
    TERVSchedTaskSetRunHour(task, line.hour);
    TERVSchedTaskSetLastWorkHour(task, line.hour);
    TERVSchedTaskSetRunMin(task, line.minute);
    TERVSchedTaskSetRepeatHour(task, 0);
    TERVSchedTaskSetSimpleEditForm(task, 0);
    TERVSchedTaskSetCanEditName(task, 1);
    TERVSchedTaskSetCanEditOwner(task, 0);
    TERVSchedTaskSetCanRunAppSameTime(task, 1);
    TERVSchedTaskSetCanRunFromUI(task, 1);
    TERVSchedTaskSetListable(task, 1);
    TERVSchedTaskSetApp(task, "TERV.TQS.TaskScheduler.SMART");
    TERVSchedTaskSetAppName(task, "#smart:smart_toolbar_smart_test#");

    char args[256];
    snprintf(args, sizeof args, "{\"selected_disks\":\"%s\",\"test_range\":\"sel\",\"test_style\":\"%s\"}",
             line.disks.c_str(), line.type.c_str());
    TERVSchedTaskSetAppArgs(task, args);
    TERVSchedTaskSetAction(task, line.type == "quick" ? "\"#smart:smart_desc_quick_sel#\""
                                                      : "\"#smart:smart_desc_extend_sel#\"");

    // The runner hands the command to the shell: the texts of the file stay
    // single words.
    const std::string cmd = std::string(kTestProgram) + " --type=" + UPDTShellWord(line.type) + " --disk=sel " +
                            UPDTShellWord(line.disks);
    TERVSchedTaskSetCmd(task, cmd.c_str());
}

// Every crontab schedule of the old tool. 0, or -1 when one cannot be read
// or removed.
int RemoveOldSchedules()
{
    for (;;) {
        TERVSCHEDULE schedule{};
        const int found = TERVScheduleGet(kOldCommand, &schedule);
        if (found == 0) return 0;
        if (found < 0) return -1;
        if (TERVScheduleRemoveNoHup(kOldCommand) < 0) return -1;
    }
}

// What tells one test's task from another: name, command and schedule.
std::string TaskKey(const TERV_SCHED_TASK *task)
{
    std::string name(4096, '\0'), cmd(4096, '\0');
    char week[16] = "";
    int daily = 0;
    unsigned hour = 0, minute = 0;
    TERVSchedTaskGetName(name.data(), static_cast<int>(name.size()), task);
    TERVSchedTaskGetCmd(cmd.data(), static_cast<int>(cmd.size()), task);
    TERVSchedTaskGetWeek(week, sizeof week, task);
    TERVSchedTaskIsDaily(&daily, task);
    TERVSchedTaskGetRunHour(&hour, task);
    TERVSchedTaskGetRunMin(&minute, task);
    return std::string(name.c_str()) + '\n' + cmd.c_str() + '\n' + week + (daily != 0 ? " daily " : " weekly ") +
           std::to_string(hour) + ":" + std::to_string(minute);
}

// The ids of the stored tasks by their keys: a run cut before the file went
// saved some of its tests already. false when the store cannot be read.
bool StoredTasks(std::multimap<std::string, int> *stored)
{
    tlibc::Held<TERV_SCHED_TASK *, TERVSchedTaskListFree> list;
    if (TERVSchedTaskList(TERV_SCHED_BACKEND_GENERAL, &list.v, nullptr) < 0) return false;
    for (const TERV_SCHED_TASK *t = list.v; t != nullptr; t = t->next) {
        int id = -1;
        if (TERVSchedTaskGetID(&id, t) == 0) stored->emplace(TaskKey(t), id);
    }
    return true;
}

int ConvertFile(FILE *fp)
{
    TERV_SCHED_TASK *task = TERVSchedTaskAlloc();
    if (task == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to new task. " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
        return -1;
    }
    tlibc::Owner<TERV_SCHED_TASK, TERVSchedTaskFree> owner(task);
    std::multimap<std::string, int> stored;
    if (!StoredTasks(&stored)) {
        syslog(LOG_ERR, "%s:%d Failed to list tasks. " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
        return -1;
    }

    char line[4096];
    for (;;) {
        if (TERVSchedTaskLoad(-1, task) < 0) {
            syslog(LOG_ERR, "%s:%d Load default task failed. " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
                   TLIBC_ERR_ARGS);
            return -1;
        }
        if (fgets(line, sizeof line, fp) == nullptr) break;
        SmartLine parsed;
        if (!ParseLine(line, &parsed)) continue;
        FillTask(task, parsed);
        // A test whose task is stored is saved again as that task, which
        // also puts back its crontab line should the cut have come before it.
        if (auto held = stored.find(TaskKey(task)); held != stored.end()) {
            TERVSchedTaskSetID(task, held->second);
            stored.erase(held);
        }
        if (TERVSchedTaskSave(task) < 0) {
            syslog(LOG_ERR, "%s:%d Save task failed. " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
            return -1;
        }
    }
    // The old lines go only once every test has its task.
    return RemoveOldSchedules();
}

}  // namespace

int UpdateSmartTasksToScheduler(void)
{
    // A FIFO or a device there is neither waited on nor taken for the list.
    tlibc::File fp = tlibc::OpenToRead(kSmartTasks);
    if (!fp && errno == EINVAL) {
        syslog(LOG_ERR, "%s:%d %s is not a regular file", TLIBC_SRC_FILE, __LINE__, kSmartTasks);
        return -1;
    }
    if (!fp) {
        unlink(kSmartTasks);
        return 0;
    }
    const int result = ConvertFile(fp.get());
    fp.reset();
    // Saved tasks stay saved; reading the file again would save them twice.
    unlink(kSmartTasks);
    if (result < 0) {
        syslog(LOG_ERR, "%s:%d Failed to move smarttasks.info to task scheduler", TLIBC_SRC_FILE, __LINE__);
    }
    return result;
}
