// Getting a shared System V semaphore that no other user made or can change.
#include "tlibc_sys_sem.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "tlibc_err.h"
#include "tlibc_raii.h"

namespace tlibc {

namespace {

constexpr mode_t kMode = 0600;
// A new set is made ready by its maker at once; this is ample.
constexpr long kReadyWaitMs = 2000;
constexpr long kPollMs = 10;
// A user who keeps making a set at the key races each removal; root keeps
// trying this long, then fails rather than use his set.
constexpr long kRaceMs = 2000;

long MsSince(const timespec &start)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
}

// Whether the process runs as root now; one that is gone is not known to.
// Its status tells, not the owner of its /proc folder, which any process can
// make root's by making itself not dumpable.
bool RootsProcess(pid_t pid)
{
    if (pid <= 0) return false;
    char path[32];
    snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
    tlibc::File fp(fopen(path, "re"));
    char line[256];
    while (fp && fgets(line, sizeof line, fp.get()) != nullptr) {
        unsigned real = 0, effective = 0;
        if (sscanf(line, "Uid: %u %u", &real, &effective) == 2) return effective == 0;
    }
    return false;
}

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
            const bool wasOpen = (ds.sem_perm.mode & 077) != 0;
            ds.sem_perm.mode = (ds.sem_perm.mode & ~0777) | kMode;
            if (semctl(id, 0, IPC_SET, &ds) != 0) return errno == EIDRM || errno == EINVAL ? Found::kGone : Found::kFailed;
            // While it was open another user may have taken it without undo,
            // leaving it at 0 for good. Now closed, its last operation stays
            // whose it was: only a live process of root's may hold it.
            const int lastPid = wasOpen && ds.sem_otime != 0 ? semctl(id, 0, GETPID) : 0;
            if (lastPid != 0 && !RootsProcess(lastPid)) {
                if (semctl(id, 0, SETVAL, 1) != 0) return errno == EIDRM || errno == EINVAL ? Found::kGone : Found::kFailed;
                syslog(LOG_ERR, "%s:%d semaphore 0x%08x was open to others, last used by pid %d, value reset",
                       TLIBC_SRC_FILE, __LINE__, static_cast<unsigned>(key), lastPid);
            }
        }
        if (ds.sem_otime != 0) return Found::kReady;

        if (MsSince(start) >= kReadyWaitMs) {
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

int SystemSemGet(key_t key, SemGetFailure *failedAt)
{
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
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
        switch (Check(key, id)) {
        case Found::kReady: return id;
        case Found::kGone:
        case Found::kRemoved: continue;
        // Root's own set that its maker left: the wait for it was not the
        // race's, which starts again.
        case Found::kStale: clock_gettime(CLOCK_MONOTONIC, &start); continue;
        case Found::kFailed: return Fail(failedAt, SemGetFailure::kOpen);
        }
    } while (MsSince(start) < kRaceMs);
    errno = EAGAIN;
    return Fail(failedAt, SemGetFailure::kOpen);
}

}  // namespace tlibc
