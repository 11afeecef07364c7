// Migration steps of the backup schedules: crontab lines become scheduler tasks, their ids recorded.
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "step_support.h"
#include "terv_crontab.h"
#include "terv_lun_bkp.h"
#include "tervsched.h"
#include "tervschedgetter.h"
#include "tervschedsetter.h"
#include "tlibc_file_section.h"
#include "tlibc_raii.h"
#include "updt_backup_sched_steps.h"
#include "updt_shell_quote.h"

using tlibc::SzList;

namespace {

constexpr char kLunConf[] = "/usr/terv/etc/lunbkp/lunbkptask.conf";

// One backup application: the settings file whose sections are its tasks, the program that runs
// them, and the command line that names a task. The format takes the program first and the task
// name second, and the type is an index into kTypeFields.
struct BackupApp {
    const char *file;
    const char *program;
    const char *format;  // of the program and the task name
    int type;
};

// For a task named "docs" the format gives /usr/terv/bin/tervlocalbkp -a "docs", which is the text
// looked up in the crontab.
const BackupApp kLocal{"/etc/tervlocalbkp.conf", "/usr/terv/bin/tervlocalbkp", "%s -a \"%s\"", 0};
const BackupApp kNet{"/etc/tervnetbkp.conf", "/usr/terv/bin/tervnetbkp", "%s -a \"%s\"", 1};
const BackupApp kS3{"/etc/tervnetbkps3.conf", "/usr/terv/bin/tervnetbkps3", "%s --s3add \"%s\"", 2};
// UpdateBackupSchedules does not take the type from here: it picks 3 or 4 for each LUN task from
// the task's own destination.
const BackupApp kLun{kLunConf, "/usr/terv/bin/tervlunbkp", "%s --eq \"%s\"", 3};

using Task = tlibc::Owner<TERV_SCHED_TASK, TERVSchedTaskFree>;

// The format puts the name in double quotes; the task's copy, which the
// runner hands to the shell, escapes what the shell would take from it.
std::string Command(const char *format, const char *program, const std::string &name)
{
    char cmd[1024];
    snprintf(cmd, sizeof cmd, format, program, name.c_str());
    return cmd;
}
// Differs from Command only in the escaped name. A name like a$b gives two different texts, so the
// crontab is searched with the plain form, while the task store is filled and searched with this
// one.
std::string TaskCommand(const char *format, const char *program, const char *name)
{
    return Command(format, program, UPDTShellInDoubleQuotes(name));
}

struct TypeFields {
    const char *app;
    const char *action;
};
// Indexed by task type, so the order of the rows must match the numbers in the BackupApp
// constants. Types 3 and 4 are both LUN backups and share the application; only the action tells
// the local from the network one.
const TypeFields kTypeFields[] = {
    {"TERV.TQS.BackupApp.LocalBackup", "#tree:leaf_usbbkp#"},
    {"TERV.TQS.BackupApp.NetBackup", "#netbackup:netbkp_subject#"},
    {"TERV.TQS.BackupApp.S3Backup", "#netbackup:netbkp_s3_main_subject#"},
    {"TERV.TQS.BackupApp.LUNBackup", "#lunbkp:local_lunbkp#"},
    {"TERV.TQS.BackupApp.LUNBackup", "#lunbkp:net_lunbkp#"},
};

// Sets the task up from the crontab schedule but saves nothing. It marks the task as new with the
// id -1, so a caller that wants to overwrite a stored task must set the id after this call.
void FillTask(TERV_SCHED_TASK *task, const TERVSCHEDULE &schedule, const char *cmd, const char *name, int type)
{
    TERVSchedTaskSetID(task, -1);
    TERVSchedTaskSetCmd(task, cmd);
    TERVSchedTaskSetState(task, 1);
    TERVSchedTaskSetName(task, name);
    TERVSchedTaskSetAppName(task, "#backup:app_name#");
    // A type outside the table leaves application and action unset. The upper bound has to grow
    // with kTypeFields.
    if (type >= 0 && type <= 4) {
        TERVSchedTaskSetApp(task, kTypeFields[type].app);
        TERVSchedTaskSetAction(task, kTypeFields[type].action);
    }
    // Bit i of the weekday mask becomes character i of a seven-character string: a mask of 0x22
    // (bits 1 and 5) gives "0100010".
    std::string week(7, '0');
    for (int i = 0; i < 7; ++i) {
        if ((schedule.weekdays & (1 << i)) != 0) week[i] = '1';
    }
    TERVSchedTaskSetWeek(task, week.c_str());
    TERVSchedTaskSetTypeWeekly(task);
    TERVSchedTaskSetRunHour(task, schedule.start_hour);
    TERVSchedTaskSetRunMin(task, schedule.minute);
    // Zero means that the crontab line had no last hour or no repeat, and the task then keeps what
    // it was allocated with.
    if (schedule.end_hour > 0) TERVSchedTaskSetLastWorkHour(task, schedule.end_hour);
    if (schedule.hour_interval > 0) TERVSchedTaskSetRepeatHour(task, schedule.hour_interval);
    TERVSchedTaskSetCanRunAppSameTime(task, 1);
    TERVSchedTaskSetCanRunTaskSameTime(task, 1);
    TERVSchedTaskSetCanRunFromUI(task, 0);
    TERVSchedTaskSetOwner(task, 0);
    TERVSchedTaskSetCanEditName(task, 0);
    TERVSchedTaskSetCanEditOwner(task, 0);
}

// The section's "schedule_id" as a number, 0 when it has none.
long RecordedId(const char *file, const char *section)
{
    // A value that is no number also gives 0, and a recorded "-1" comes back as -1, so callers
    // test for an id above 0 rather than for a nonzero one.
    char value[64] = "";
    if (TLIBCFileGetSectionValue(file, section, "schedule_id", value, sizeof value) != 0) return 0;
    return strtol(value, nullptr, 10);
}

// The sections of the file into the list; a file that cannot be read has none.
int Sections(const char *file, SzList &list)
{
    // The list is not emptied here; a caller that uses one list for several files clears it in
    // between.
    const int count = TLIBCFileEnumSection(file, &list.p);
    return count < 0 ? 0 : count;
}

// The id of a stored task of the name and command into *id (-1: none).
// false when the store cannot be read.
bool StoredTaskId(const char *name, const char *cmd, long *id)
{
    tlibc::Held<TERV_SCHED_TASK *, TERVSchedTaskListFree> list;
    if (TERVSchedTaskList(TERV_SCHED_BACKEND_GENERAL, &list.v, nullptr) < 0) return false;
    *id = -1;
    std::string taskName(4096, '\0'), taskCmd(4096, '\0');
    for (const TERV_SCHED_TASK *t = list.v; t != nullptr; t = t->next) {
        int taskId = -1;
        if (TERVSchedTaskGetName(taskName.data(), static_cast<int>(taskName.size()), t) < 0 ||
            TERVSchedTaskGetCmd(taskCmd.data(), static_cast<int>(taskCmd.size()), t) < 0 ||
            TERVSchedTaskGetID(&taskId, t) < 0) {
            // One task whose fields cannot be read does not end the search.
            continue;
        }
        // The buffers keep their size of 4096 whatever was read into them, so the texts are
        // compared up to the terminator; comparing them as std::string would never match a shorter
        // name.
        if (strcmp(taskName.c_str(), name) == 0 && strcmp(taskCmd.c_str(), cmd) == 0) {
            *id = taskId;
            return true;
        }
    }
    // The store was read but holds no such task: success, with *id still -1.
    return true;
}

// The task of the crontab schedule saved, as a new one unless *id names the
// stored one; its id into *id.
bool SaveTask(const TERVSCHEDULE &schedule, const char *cmd, const char *name, int type, long *id)
{
    Task task(TERVSchedTaskAlloc());
    if (!task) {
        syslog(LOG_ERR, "%s:%d Failed to new task. " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
        return false;
    }
    // Has to come before the id is set below, because it resets the id to -1.
    FillTask(task.get(), schedule, cmd, name, type);
    // A task already stored is saved again under its id, which also puts
    // back its crontab line should the cut have come before it.
    if (*id > 0) TERVSchedTaskSetID(task.get(), static_cast<int>(*id));
    if (TERVSchedTaskSave(task.get()) < 0) {
        syslog(LOG_ERR, "%s:%d Save task failed. " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
        return false;
    }
    // Read back from the saved task, since a new task has no id of its own before the save. *id
    // changes only when this succeeds.
    int newId = -1;
    if (TERVSchedTaskGetID(&newId, task.get()) < 0) {
        syslog(LOG_ERR, "%s:%d Get schedule id failed. " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
        return false;
    }
    *id = newId;
    return true;
}

// Converts each section of the application's file. A failed task turns *result to -1 but does not
// keep the later ones from being converted; *result is never set back to 0.
void ConvertApp(const BackupApp &app, SzList &sections, int *result)
{
    const int count = Sections(app.file, sections);
    for (int i = 0; i < count; ++i) {
        const char *name = TLIBCSzListGet(sections.p, i);
        if (UpdateBackupSchedToTask(Command(app.format, app.program, name).c_str(),
                                    TaskCommand(app.format, app.program, name).c_str(), app.file, name,
                                    app.type) < 0) {
            *result = -1;
        }
    }
}

}  // namespace

// Moves one task's schedule in a fixed order: find the crontab line, save the task, record its id
// in the settings file, remove the line. Each early return leaves the line in place, so a rerun
// starts again from it and reuses the task already stored.
int UpdateBackupSchedToTask(const char *szCronCommand, const char *szTaskCommand, const char *szConfFile,
                            const char *szTaskName, int taskType)
{
    int result = 0;
    long id = -1;
    TERVSCHEDULE schedule{};
    const int found = TERVScheduleGet(szCronCommand, &schedule);
    // A failed lookup makes the step fail in the end, but the section still gets its id and
    // destination type.
    if (found < 0) result = -1;
    if (found == 1) {
        // A run cut after its save left the task: it is taken, not saved again.
        if (!StoredTaskId(szTaskName, szTaskCommand, &id)) {
            syslog(LOG_ERR, "%s:%d Failed to list tasks. " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
            return -1;
        }
        // The id is -1 here when the store has no match, which creates a task, or the stored
        // task's id, which overwrites it.
        if (!SaveTask(schedule, szTaskCommand, szTaskName, taskType, &id)) return -1;
    } else if (RecordedId(szConfFile, szTaskName) > 0) {
        // Converted by an earlier run: its task keeps its id.
        id = RecordedId(szConfFile, szTaskName);
    }

    // With neither a crontab line nor an earlier id this writes "-1", which marks a task without a
    // schedule; UpdateBackupSchedSetting passes over such sections.
    bool written = TLIBCFileSetSectionValue(szConfFile, szTaskName, "schedule_id", std::to_string(id).c_str(),
                                            "\t%s=\"%s\"\n") == 0;
    // Only LUN tasks carry a destination type: "0" for local (type 3), "1" for network (type 4).
    if (written && (taskType == 3 || taskType == 4)) {
        written = TLIBCFileSetSectionValue(szConfFile, szTaskName, "dest_type", taskType == 3 ? "0" : "1",
                                           "\t%s=\"%s\"\n") == 0;
    }
    if (!written) {
        syslog(LOG_ERR, "%s:%d TLIBCFileSetSectionValue() failed!! task=[%s], terverr=[0x%04X]", TLIBC_SRC_FILE,
               __LINE__, szTaskName, TLIBCErrGet());
        return -1;
    }
    // Only once the id is recorded: a run cut before finds the line again.
    if (found == 1) TERVScheduleRemove(szCronCommand);
    return result;
}

int UpdateBackupSchedules(void)
{
    SzList sections(TLIBCSzListAlloc(1024));
    if (sections.p == nullptr) return -1;
    int result = 0;
    for (const BackupApp *app : {&kLocal, &kNet, &kS3}) {
        TLIBCSzListClear(sections.p);
        ConvertApp(*app, sections, &result);
    }

    TLIBCSzListClear(sections.p);
    const int count = Sections(kLunConf, sections);
    for (int i = 0; i < count; ++i) {
        const char *name = TLIBCSzListGet(sections.p, i);
        LUN_BKP_TASK lun{};
        // The settings are needed to tell local from network, so a task without them is left
        // unconverted and the others go on.
        if (TERVISCSILunBkpTaskConfigGet(name, &lun) <= 0) {
            syslog(LOG_ERR, "%s:%d Failed to get task config, task = %s", TLIBC_SRC_FILE, __LINE__, name);
            result = -1;
            continue;
        }
        // Local only when both server and IP are empty; either one alone makes it a network
        // backup.
        const int type = lun.bkpServer[0] == '\0' && lun.bkpIp[0] == '\0' ? 3 : 4;
        if (UpdateBackupSchedToTask(Command(kLun.format, kLun.program, name).c_str(),
                                    TaskCommand(kLun.format, kLun.program, name).c_str(), kLunConf, name, type) < 0) {
            result = -1;
        }
    }
    return result;
}

// Rebuilds the command of tasks that already are in the scheduler. It finds them by the ids that
// UpdateBackupSchedToTask recorded, so it has nothing to do for a file whose schedules have not
// been converted.
int UpdateBackupSchedSetting(const char *szConfFile, const char *szProgram, const char *szFormat)
{
    SzList sections(TLIBCSzListAlloc(1024));
    if (sections.p == nullptr) {
        syslog(LOG_ERR, "%s:%d Out of memory.", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    const int count = Sections(szConfFile, sections);
    for (int i = 0; i < count; ++i) {
        const char *name = TLIBCSzListGet(sections.p, i);
        const long id = RecordedId(szConfFile, name);
        // Covers both a section without an id (0) and one recorded as having no schedule (-1).
        if (id <= 0) continue;
        Task task(TERVSchedTaskAlloc());
        if (!task) {
            syslog(LOG_ERR, "%s:%d Failed to malloc task", TLIBC_SRC_FILE, __LINE__);
            return -1;
        }
        // Loading first keeps the task's id and times, so the save below changes the command and
        // the two flags of the same task. A failed load ends the walk and leaves the later
        // sections as they are, whereas a failed save is only logged.
        if (TERVSchedTaskLoad(static_cast<int32_t>(id), task.get()) < 0) {
            syslog(LOG_ERR, "%s:%d Failed to load schedule.", TLIBC_SRC_FILE, __LINE__);
            return -1;
        }
        TERVSchedTaskSetCmd(task.get(), TaskCommand(szFormat, szProgram, name).c_str());
        TERVSchedTaskSetCanRunAppSameTime(task.get(), 1);
        TERVSchedTaskSetCanRunTaskSameTime(task.get(), 1);
        if (TERVSchedTaskSave(task.get()) < 0) {
            syslog(LOG_ERR, "%s:%d Save task failed. " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
        }
    }
    return 0;
}

// The four applications are independent: a failure in one is logged, the next is still handled,
// and the result is 0 in every case.
int UpdateAllBackupSchedSetting(void)
{
    if (UpdateBackupSchedSetting(kLocal.file, kLocal.program, kLocal.format) < 0) {
        syslog(LOG_ERR, "%s:%d UpdateBackupSchedSetting() failed, local backup.", TLIBC_SRC_FILE, __LINE__);
    }
    if (UpdateBackupSchedSetting(kNet.file, kNet.program, kNet.format) < 0) {
        syslog(LOG_ERR, "%s:%d UpdateBackupSchedSetting() failed, network backup.", TLIBC_SRC_FILE, __LINE__);
    }
    if (UpdateBackupSchedSetting(kS3.file, kS3.program, kS3.format) < 0) {
        syslog(LOG_ERR, "%s:%d UpdateBackupSchedSetting() failed, s3 backup", TLIBC_SRC_FILE, __LINE__);
    }
    if (UpdateBackupSchedSetting(kLun.file, kLun.program, kLun.format) < 0) {
        syslog(LOG_ERR, "%s:%d UpdateBackupSchedSetting() failed, lun backup", TLIBC_SRC_FILE, __LINE__);
    }
    return 0;
}
