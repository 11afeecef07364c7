// System-wide storage locks: a semaphore per lock file in root's own lock folder, waited for with a limit.
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>

#include "terv_space_lock.h"
#include "terv_space_meta.h"
#include "tlibc_err.h"
#include "tlibc_fixed_path.h"
#include "tlibc_proc.h"
#include "tlibc_raii.h"
#include "tlibc_sys_sem.h"

namespace {

struct LockRow {
    int bit;
    const char *path;
};

const LockRow kLocks[] = {
    {SPACE_LOCK_BATCH, SPACE_LOCK_DIR "/action_batch.lock"},
    {SPACE_LOCK_SERVICE, SPACE_LOCK_DIR "/action_service.lock"},
    {SPACE_LOCK_LVM_VG, SPACE_LOCK_DIR "/action_lvm_vg.lock"},
    {SPACE_LOCK_ISCSI_PROGRESS, SPACE_LOCK_DIR "/action_iscsi_progress.lock"},
    {SPACE_LOCK_ISCSI_LUN_CONF, SPACE_LOCK_DIR "/action_iscsi_lun_conf.lock"},
    {SPACE_LOCK_ISCSI_TRG_CONF, SPACE_LOCK_DIR "/action_iscsi_trg_conf.lock"},
    {SPACE_LOCK_ISCSI_MAPPING_CONF, SPACE_LOCK_DIR "/action_iscsi_mapping_conf.lock"},
    {SPACE_LOCK_ISCSI_ACL_CONF, SPACE_LOCK_DIR "/action_iscsi_acl_conf.lock"},
    {SPACE_LOCK_LUNBKP_CONF, SPACE_LOCK_DIR "/action_lunbkpfile_conf.lock"},
    {SPACE_LOCK_ISCSI_FAMILY_CONF, SPACE_LOCK_DIR "/action_iscsi_family_conf.lock"},
    {SPACE_LOCK_ISCSI_SNAPSHOT_PROGRESS, SPACE_LOCK_DIR "/action_iscsi_snapshot_progress.lock"},
    {0, nullptr},
};

// The directory is shared by every storage tool, so a planted link is not
// followed and a planted FIFO does not block the caller.
bool CreateEmpty(const char *path)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// "/tmp/space" and its lock folder must be root's own folders: through a
// link or another user's folder planted in "/tmp" the lock files would be
// made elsewhere, or replaced.
bool IsOwnFolderOrAbsent(const char *path)
{
    return tlibc::IsOwnFolder(path) || errno == ENOENT;
}

// The lock files' inodes give the semaphores' keys: a lock folder that
// others may write would let them replace a lock file, and with it the key.
// The folder is made by mkdir under the storage tools' umask 0.
void KeepLockFolderRootsOnly()
{
    tlibc::Fd fd(open(SPACE_LOCK_DIR, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !tlibc::IsOwnEntry(st, S_IFDIR)) return;
    if ((st.st_mode & 022) != 0 && fchmod(fd.get(), st.st_mode & 07755) != 0) {
        syslog(LOG_ERR, "%s:%d failed to chmod %s, errno=%m", TLIBC_SRC_FILE, __LINE__, SPACE_LOCK_DIR);
    }
}

}  // namespace

const char *TERVSpaceLockFileGet(int bit)
{
    for (const LockRow *row = kLocks; row->path != nullptr; ++row) {
        if (row->bit == bit) return row->path;
    }
    return nullptr;
}

int TERVSpaceLock(int bit, int timeout)
{
    // A foreign "/tmp/space" is set aside and root's own made, as the
    // space files' writers make it.
    const bool ownFolder = tlibc::MakeOwnFolder(SPACE_TMP_DIR, 0755);
    if (ownFolder) {
        TLIBCProcExec("/bin/mkdir", "-p", SPACE_LOCK_DIR, nullptr, nullptr);
        KeepLockFolderRootsOnly();
    }
    const char *path = TERVSpaceLockFileGet(bit);
    if (path == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    if (!ownFolder || !IsOwnFolderOrAbsent(SPACE_TMP_DIR) || !IsOwnFolderOrAbsent(SPACE_LOCK_DIR) ||
        (access(path, F_OK) != 0 && !CreateEmpty(path))) {
        syslog(LOG_ERR, "%s:%d failed to fopen(%s), errno=%m", TLIBC_SRC_FILE, __LINE__, path);
        syslog(LOG_ERR, "%s:%d failed to ftok(%s), errno=%m", TLIBC_SRC_FILE, __LINE__, path);
        return -1;
    }
    key_t key = ftok(path, 0);
    if (key == -1) {
        syslog(LOG_ERR, "%s:%d failed to ftok(%s), errno=%m", TLIBC_SRC_FILE, __LINE__, path);
        return -1;
    }
    tlibc::SemGetFailure failedAt{};
    const int semid = tlibc::SystemSemGet(key, &failedAt);
    if (semid < 0) {
        if (failedAt == tlibc::SemGetFailure::kInit)
            syslog(LOG_ERR, "%s:%d semctl fail (%s) errno = %m", TLIBC_SRC_FILE, __LINE__, path);
        else if (failedAt == tlibc::SemGetFailure::kOpen)
            syslog(LOG_ERR, "%s:%d semget fail (%s) errno = %m", TLIBC_SRC_FILE, __LINE__, path);
        // Without root's own set there is no lock to take.
        TLIBC_ERR_SET(TLIBC_ERR_LOCK_FAILED);
        return -1;
    }
    if (tlibc::SystemSemTake(semid, timeout) != 0) {
        if (errno == EAGAIN) {
            TLIBC_ERR_SET(TLIBC_ERR_TIMEOUT);
        } else {
            syslog(LOG_ERR, "%s:%d semop fail semid %X errno = %m\n", TLIBC_SRC_FILE, __LINE__, semid);
        }
        return -1;
    }
    return semid;
}

void TERVSpaceUnlock(int semid)
{
    if (semid < 0) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return;
    }
    sembuf op{0, 1, SEM_UNDO};
    if (semop(semid, &op, 1) != 0) {
        syslog(LOG_ERR, "%s:%d semop fail semid %d errno = %m\n", TLIBC_SRC_FILE, __LINE__, semid);
    }
}
