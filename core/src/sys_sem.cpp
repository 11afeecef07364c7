// Getting a shared System V semaphore that no other user made or can change.
#include "tlibc_sys_sem.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "tlibc_err.h"
#include "tlibc_fixed_path.h"

namespace tlibc {

namespace {

constexpr mode_t kMode = 0600;
constexpr long kPollMs = 10;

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

enum class Found { kReady, kGone, kRemoved, kStale, kFailed };

// Removal by id: should another process have replaced the set meanwhile,
// its new one is left alone.
Found Remove(int id)
{
    if (semctl(id, 0, IPC_RMID) == 0 || errno == EIDRM || errno == EINVAL) return Found::kRemoved;
    return Found::kFailed;
}

// Waits while the set shows its claim taken, at most the claim's bound:
// true once it shows it free or is gone, false when the bound passed.
bool WaitFree(int id, int claimSeconds)
{
    timespec end{};
    clock_gettime(CLOCK_MONOTONIC, &end);
    end.tv_sec += claimSeconds;
    for (;;) {
        const int value = semctl(id, 0, GETVAL);
        if (value != 0) return true;
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec > end.tv_sec || (now.tv_sec == end.tv_sec && now.tv_nsec >= end.tv_nsec)) return false;
        timespec pause{0, kPollMs * 1000000};
        nanosleep(&pause, nullptr);
    }
}

Found Check(key_t key, int id, int claimSeconds)
{
    // A new set is made ready by its maker at once: the race's time is ample.
    const RaceDeadline ready;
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
        // While others could change it, any of them may have taken it for
        // good or given it away, and nothing they leave tells who holds it
        // now (the last pid is whoever touched it last): it is no lock. Yet
        // a process of an older build, which made such sets, may hold the
        // claim in it: it is replaced once it shows the claim free, or once
        // the claim's bound has passed.
        if ((ds.sem_perm.mode & 077) != 0) {
            const bool waited = semctl(id, 0, GETVAL) == 0 && claimSeconds > 0;
            if (waited && !WaitFree(id, claimSeconds)) {
                syslog(LOG_ERR, "%s:%d semaphore 0x%08x (mode 0%o) held past the claim's %d s", TLIBC_SRC_FILE,
                       __LINE__, static_cast<unsigned>(key), static_cast<unsigned>(ds.sem_perm.mode & 0777),
                       claimSeconds);
            }
            syslog(LOG_ERR, "%s:%d semaphore 0x%08x (mode 0%o) was open to others, removed", TLIBC_SRC_FILE,
                   __LINE__, static_cast<unsigned>(key), static_cast<unsigned>(ds.sem_perm.mode & 0777));
            const Found removed = Remove(id);
            // The wait was not the race's.
            return waited && removed == Found::kRemoved ? Found::kStale : removed;
        }
        if (ds.sem_otime != 0) return Found::kReady;

        if (ready.Passed()) {
            // Nothing can hold a set that no semop ever touched.
            syslog(LOG_ERR, "%s:%d semaphore 0x%08x never made ready, made anew", TLIBC_SRC_FILE, __LINE__,
                   static_cast<unsigned>(key));
            return Remove(id) == Found::kRemoved ? Found::kStale : Found::kFailed;
        }
        timespec pause{0, kPollMs * 1000000};
        nanosleep(&pause, nullptr);
    }
}

}  // namespace

int SystemSemGet(key_t key, SemGetFailure *failedAt, int claimSeconds)
{
    // A user who keeps making a set at the key races each removal; root
    // keeps trying for the race's time, then fails rather than use his set.
    RaceDeadline race;
    do {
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
        switch (Check(key, id, claimSeconds)) {
        case Found::kReady: return id;
        case Found::kGone:
        case Found::kRemoved: continue;
        // Root's own set that its maker left, or a set open to others that
        // was waited for: the wait was not the race's, which starts again.
        case Found::kStale: race = RaceDeadline(); continue;
        case Found::kFailed: return Fail(failedAt, SemGetFailure::kOpen);
        }
    } while (!race.Passed());
    errno = EAGAIN;
    return Fail(failedAt, SemGetFailure::kOpen);
}

int SystemSemTake(int id, int timeoutSeconds)
{
    sembuf op{0, -1, SEM_UNDO};
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += timeoutSeconds;
    for (;;) {
        int rc;
        if (timeoutSeconds < 0) {
            rc = semop(id, &op, 1);
        } else {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            timespec left{deadline.tv_sec - now.tv_sec, deadline.tv_nsec - now.tv_nsec};
            if (left.tv_nsec < 0) {
                --left.tv_sec;
                left.tv_nsec += 1000000000L;
            }
            if (left.tv_sec < 0) left = {0, 0};
            rc = semtimedop(id, &op, 1, &left);
        }
        // A signal does not end the wait before its time.
        if (rc == 0 || errno != EINTR) return rc;
    }
}

}  // namespace tlibc
