// Getting a shared System V semaphore that no other user made or can change.
#include "tlibc_sys_sem.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "tlibc_err.h"

namespace tlibc {

namespace {

constexpr mode_t kMode = 0600;
// A new set is made ready by its maker at once; this is ample.
constexpr long kReadyWaitMs = 2000;
constexpr long kPollMs = 10;
// Each round removes one set that did not count; a user who keeps making
// new ones does not keep root here.
constexpr int kRounds = 4;

bool Counts(const ipc_perm &perm)
{
    const uid_t me = geteuid();
    return (perm.uid == 0 || perm.uid == me) && (perm.cuid == 0 || perm.cuid == me);
}

int Fail(SemGetFailure *failedAt, SemGetFailure stage)
{
    if (failedAt != nullptr) *failedAt = stage;
    return -1;
}

// A semop stamps sem_otime, which tells those who find the set that it is
// ready. No undo: the value stays when the maker ends.
bool MakeReady(int id)
{
    sembuf op{0, 1, 0};
    while (semop(id, &op, 1) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

enum class Found { kReady, kGone, kRemoved, kFailed };

// Removal by id: should another process have replaced the set meanwhile,
// its new one is left alone.
Found Remove(int id)
{
    if (semctl(id, 0, IPC_RMID) == 0 || errno == EIDRM || errno == EINVAL) return Found::kRemoved;
    return Found::kFailed;
}

Found Check(key_t key, int id)
{
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        semid_ds ds{};
        if (semctl(id, 0, IPC_STAT, &ds) != 0) {
            if (errno == EIDRM || errno == EINVAL) return Found::kGone;
            // Only root may read any set: a set root may not read is not its own.
            if (errno != EACCES || geteuid() != 0) return Found::kFailed;
            syslog(LOG_ERR, "%s:%d semaphore 0x%08x of another user, removed", TLIBC_SRC_FILE, __LINE__,
                   static_cast<unsigned>(key));
            return Remove(id);
        }
        if (!Counts(ds.sem_perm)) {
            syslog(LOG_ERR, "%s:%d semaphore 0x%08x of uid %u (made by uid %u), removed", TLIBC_SRC_FILE, __LINE__,
                   static_cast<unsigned>(key), static_cast<unsigned>(ds.sem_perm.uid),
                   static_cast<unsigned>(ds.sem_perm.cuid));
            return Remove(id);
        }
        if ((ds.sem_perm.mode & 0777) != kMode) {
            ds.sem_perm.mode = (ds.sem_perm.mode & ~0777) | kMode;
            if (semctl(id, 0, IPC_SET, &ds) != 0) return errno == EIDRM || errno == EINVAL ? Found::kGone : Found::kFailed;
        }
        if (ds.sem_otime != 0) return Found::kReady;

        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long waited = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (waited >= kReadyWaitMs) {
            // Nothing can hold a set that no semop ever touched.
            syslog(LOG_ERR, "%s:%d semaphore 0x%08x never made ready, made anew", TLIBC_SRC_FILE, __LINE__,
                   static_cast<unsigned>(key));
            return Remove(id);
        }
        timespec pause{0, kPollMs * 1000000};
        nanosleep(&pause, nullptr);
    }
}

}  // namespace

int SystemSemGet(key_t key, SemGetFailure *failedAt)
{
    for (int round = 0; round < kRounds; ++round) {
        int id = semget(key, 1, IPC_CREAT | IPC_EXCL | kMode);
        if (id >= 0) {
            if (MakeReady(id)) return id;
            const int err = errno;
            semctl(id, 0, IPC_RMID);
            errno = err;
            return Fail(failedAt, SemGetFailure::kInit);
        }
        if (errno != EEXIST) return Fail(failedAt, SemGetFailure::kCreate);
        // No permission bits asked: the checks below decide, not semget.
        id = semget(key, 1, 0);
        if (id < 0) {
            if (errno == ENOENT) continue;  // removed meanwhile
            return Fail(failedAt, SemGetFailure::kOpen);
        }
        switch (Check(key, id)) {
        case Found::kReady: return id;
        case Found::kGone:
        case Found::kRemoved: continue;
        case Found::kFailed: return Fail(failedAt, SemGetFailure::kOpen);
        }
    }
    errno = EAGAIN;
    return Fail(failedAt, SemGetFailure::kOpen);
}

}  // namespace tlibc
