// Storing one task section: the task file is copied to a work file, the
// section changed there, and the work file copied over both task files.
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "tervschedule.h"
#include "tlibc_err.h"
#include "tlibc_file_replace.h"
#include "tlibc_file_section.h"
#include "tlibc_fixed_path.h"
#include "tlibc_raii.h"
#include "tlibc_szhash.h"


namespace {

// "<task file>.tmp.<pid>" and "<persistent copy>.old.<pid>".
constexpr const char *kWorkInfix = ".tmp.";
constexpr const char *kBackupInfix = ".old.";

// Each copy goes to a private file in the target's folder that is then
// renamed over the target: a failure or a kill leaves the old file whole,
// and a link or FIFO planted at the target is replaced, not written through.
bool CopyTaskFile(const char *from, const char *to)
{
    if (!tlibc::FileCopy(from, to)) {
        syslog(LOG_ERR, "%s:%d Copy sched conf failed. [%s] -> [%s] " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, from, to,
               TLIBC_ERR_ARGS);
        return false;
    }
    return true;
}

// Claimed again just before it is replaced: a file another user put at the
// name since it was read would get the new task file, owner and all.
bool ClaimTaskFile()
{
    if (tlibc::MakeOwnFile(TERVSCHEDULE_TASK_FILE, kTaskFileMode)) return true;
    TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
    syslog(LOG_ERR, "%s:%d Copy sched conf failed. [%s] is not our own, errno=%m", TLIBC_SRC_FILE, __LINE__,
           TERVSCHEDULE_TASK_FILE);
    return false;
}

// The work file lies in world-writable "/tmp" under a name anyone can
// foresee: whatever another user put there (a file, a link, a FIFO) is set
// aside and the file made root's own, empty and 0644 whatever the umask.
// Removed with the object, but only when this process made it.
class WorkFile {
public:
    WorkFile() : path_(std::string(TERVSCHEDULE_TASK_FILE) + kWorkInfix + std::to_string(getpid()))
    {
        int fd = tlibc::OpenOwnFile(path_.c_str(), O_WRONLY | O_TRUNC, kTaskFileMode);
        made_ = fd >= 0 && fchmod(fd, kTaskFileMode) == 0;
        if (fd >= 0) close(fd);
        if (fd >= 0 && !made_) unlink(path_.c_str());
    }
    ~WorkFile()
    {
        if (made_) unlink(path_.c_str());
    }
    WorkFile(const WorkFile &) = delete;
    WorkFile &operator=(const WorkFile &) = delete;

    bool Made() const { return made_; }
    const char *Path() const { return path_.c_str(); }

private:
    std::string path_;
    bool made_ = false;
};

// What saves that were killed left: their work files and backup links
// (named after their pids) and the private copies of both task files. A pid
// that no longer runs will never come back for them.
void RemoveWhatKilledSavesLeft()
{
    tlibc::RemoveDeadPidFiles(std::string(TERVSCHEDULE_TASK_FILE) + kWorkInfix);
    tlibc::RemoveDeadPidFiles(std::string(TERVSCHEDULE_TASK_COPY) + kBackupInfix);
    tlibc::RemoveDeadPrivateFiles(TERVSCHEDULE_TASK_FILE);
    tlibc::RemoveDeadPrivateFiles(TERVSCHEDULE_TASK_COPY);
}

// The persistent copy as it was before a store, kept under a second name
// (a link, so nothing is copied): a store that fails after the persistent
// copy is new puts it back. The link is dropped with the object, unless it
// could not be put back: then it is the only old version left.
class PersistentBackup {
public:
    PersistentBackup() : path_(std::string(TERVSCHEDULE_TASK_COPY) + kBackupInfix + std::to_string(getpid()))
    {
        unlink(path_.c_str());
        if (link(TERVSCHEDULE_TASK_COPY, path_.c_str()) == 0) {
            linked_ = true;
        } else if (errno != ENOENT) {
            TLIBC_ERR_SET(TLIBC_ERR_COPY_FAILED);
            syslog(LOG_ERR, "%s:%d Copy sched conf failed. [%s] -> [%s] errno=%m " TLIBC_ERR_FMT, TLIBC_SRC_FILE,
                   __LINE__, TERVSCHEDULE_TASK_COPY, path_.c_str(), TLIBC_ERR_ARGS);
            taken_ = false;
        }
    }
    ~PersistentBackup()
    {
        if (linked_) unlink(path_.c_str());
    }
    PersistentBackup(const PersistentBackup &) = delete;
    PersistentBackup &operator=(const PersistentBackup &) = delete;

    bool Taken() const { return taken_; }
    // The old persistent copy back in place (none when there was none).
    void Restore()
    {
        const bool back = linked_ ? rename(path_.c_str(), TERVSCHEDULE_TASK_COPY) == 0
                                  : unlink(TERVSCHEDULE_TASK_COPY) == 0 || errno == ENOENT;
        if (back) {
            linked_ = false;
            return;
        }
        syslog(LOG_ERR, "%s:%d Restore sched conf failed. [%s] errno=%m", TLIBC_SRC_FILE, __LINE__,
               TERVSCHEDULE_TASK_COPY);
        if (linked_) {
            syslog(LOG_ERR, "%s:%d the old [%s] stays as [%s]", TLIBC_SRC_FILE, __LINE__, TERVSCHEDULE_TASK_COPY,
                   path_.c_str());
            linked_ = false;
        }
    }

private:
    std::string path_;
    bool linked_ = false;
    bool taken_ = true;
};

}  // namespace

int tervschedule_save(int32_t id, const TERV_SCHED_TASK *pTask)
{
    char section[32];
    snprintf(section, sizeof section, "%ld", static_cast<long>(id));
    const int present = tervschedule_task_file_check();
    if (present < 0) return -1;
    const bool haveFile = present == 1;
    if (pTask == nullptr && !haveFile) return 0;

    RemoveWhatKilledSavesLeft();
    WorkFile work;
    if (haveFile) {
        if (!work.Made()) {
            TLIBC_ERR_SET(TLIBC_ERR_COPY_FAILED);
            syslog(LOG_ERR, "%s:%d Copy sched conf failed. [%s] -> [%s] " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
                   TERVSCHEDULE_TASK_FILE, work.Path(), TLIBC_ERR_ARGS);
            return -1;
        }
        if (!CopyTaskFile(TERVSCHEDULE_TASK_FILE, work.Path())) return -1;
    } else if (!work.Made()) {
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        syslog(LOG_ERR, "%s:%d TLIBCFileTouch [%s] failed. " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, work.Path(),
               TLIBC_ERR_ARGS);
        return -1;
    }

    if (pTask != nullptr) {
        tlibc::SzHash hash(TLIBCSzHashAlloc(4096));
        if (hash.p == nullptr) {
            syslog(LOG_ERR, "%s:%d TLIBCSzHashAlloc failed." TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
            return -1;
        }
        if (TERVSchedTaskToHash(&hash.p, pTask) < 0) {
            syslog(LOG_ERR, "%s:%d Init hash from task failed. " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
            return -1;
        }
        int set = TLIBCFileSetSection(work.Path(), section, nullptr, hash.p, "%s=%s\n");
        if (set < 0) {
            syslog(LOG_ERR, "%s:%d Save section [%s] to [%s] failed. " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, section,
                   work.Path(), TLIBC_ERR_ARGS);
            return -1;
        }
        if (set == 0 && TLIBCFileAddSection(work.Path(), section, hash.p, "%s=%s\n") < 0) {
            syslog(LOG_ERR, "%s:%d Add section [%s] to [%s] failed. " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, section,
                   work.Path(), TLIBC_ERR_ARGS);
            return -1;
        }
    } else {
        int removed = TLIBCFileRemoveSection(work.Path(), section);
        if (removed == 0) return 0;
        if (removed < 0) {
            syslog(LOG_ERR, "%s:%d TLIBCFileRemoveSection [%s] from [%s] failed." TLIBC_ERR_FMT, TLIBC_SRC_FILE,
                   __LINE__, section, work.Path(), TLIBC_ERR_ARGS);
            return -1;
        }
    }
    // The persistent copy first, then the task file; a task file that cannot
    // be written puts the persistent copy back, so that a store reported
    // failed has changed neither.
    PersistentBackup backup;
    if (!backup.Taken() || !CopyTaskFile(work.Path(), TERVSCHEDULE_TASK_COPY)) return -1;
    if (!ClaimTaskFile() || !CopyTaskFile(work.Path(), TERVSCHEDULE_TASK_FILE)) {
        backup.Restore();
        return -1;
    }
    return 1;
}
