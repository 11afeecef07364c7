// The table of named flock locks in "/tmp/lock": taken all at once or not at all, counted per process.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "tlibc_check.h"
#include "tlibc_file_lock.h"
#include "tlibc_file_util.h"
#include "tlibc_fixed_path.h"
#include "tlibc_tmp_names.h"

namespace {

constexpr const char *kLockDir = TLIBC_TMP_LOCK_DIR;
constexpr useconds_t kRetryMicros = 50000;

struct TLIB_FILE_LOCK_TABLE {
    FILE *stream;       // open while this process holds the lock
    const char *path;
    uint32_t bit;
    int refCount;
    int lockMode;       // flock operation the lock was taken with
};

// Order matters: an attempt walks and takes the rows in this order.
TLIB_FILE_LOCK_TABLE gLockTable[] = {
    {nullptr, TLIBC_TMP_LOCK_DIR "/lock_tervinfo", 0x800, 0, 0},
    {nullptr, TLIBC_TMP_LOCK_DIR "/lock_pw", 0x10, 0, 0},
    {nullptr, TLIBC_TMP_LOCK_DIR "/lock_gr", 0x20, 0, 0},
    {nullptr, TLIBC_TMP_LOCK_DIR "/lock_rc", 0x80, 0, 0},
    {nullptr, TLIBC_TMP_LOCK_DIR "/lock_host", 0x100, 0, 0},
    {nullptr, TLIBC_TMP_LOCK_DIR "/lock_smb", 0x40, 0, 0},
    {nullptr, TLIBC_TMP_LOCK_DIR "/lock_exports", 0x200, 0, 0},
    {nullptr, TLIBC_TMP_LOCK_DIR "/lock_nw", 0x400, 0, 0},
    {nullptr, TLIBC_TMP_LOCK_DIR "/lock_apple", 0x1000, 0, 0},
    {nullptr, TLIBC_TMP_LOCK_DIR "/lock_snmp", 0x2000, 0, 0},
    {nullptr, TLIBC_TMP_LOCK_DIR "/lock_win", 0x4000, 0, 0},
    {nullptr, TLIBC_TMP_LOCK_DIR "/lock_tapebkp", 0x8000, 0, 0},
    {nullptr, TLIBC_TMP_LOCK_DIR "/lock_connect", 0x10000, 0, 0},
    {nullptr, TLIBC_TMP_LOCK_DIR "/lock_usbidmap", 0x20000, 0, 0},
    {nullptr, TLIBC_TMP_LOCK_DIR "/lock_duseruid", 0x40000, 0, 0},
    {nullptr, TLIBC_TMP_LOCK_DIR "/lock_dusergid", 0x80000, 0, 0},
    {nullptr, TLIBC_TMP_LOCK_DIR "/lock_fstab", 0x100000, 0, 0},
    {nullptr, TLIBC_TMP_LOCK_DIR "/lock_hotswap", 0x200000, 0, 0},
    {nullptr, TLIBC_TMP_LOCK_DIR "/lock_space", 0x400000, 0, 0},
    {nullptr, TLIBC_TMP_LOCK_DIR "/lock_ttys1", 0x800000, 0, 0},
    {nullptr, TLIBC_TMP_LOCK_DIR "/lock_srvmgr", 0x1000000, 0, 0},
    {nullptr, TLIBC_TMP_LOCK_DIR "/lock_tervmount", 0x2000000, 0, 0},
    {nullptr, TLIBC_TMP_LOCK_DIR "/lock_lunbkptask", 0x4000000, 0, 0},
    {nullptr, TLIBC_TMP_LOCK_DIR "/lock_lunbkp_env", 0x8000000, 0, 0},
    {nullptr, TLIBC_TMP_LOCK_DIR "/lock_pkg", 0x10000000, 0, 0},
    {nullptr, TLIBC_TMP_LOCK_DIR "/lock_ftp_currlog", 0x20000000, 0, 0},
    {nullptr, TLIBC_TMP_LOCK_DIR "/lock_sshd_refernce", 0x40000000, 0, 0},
    {nullptr, TLIBC_TMP_LOCK_DIR "/lock_sftp_currlog", 0x80000000, 0, 0},
    {nullptr, nullptr, 0, 0, 0},
};

// Drops one reference of every held row named in bits; the last reference
// unlocks and closes. Sets 0x0500 when an unlock fails.
int ReleaseRefs(uint32_t bits)
{
    int result = 0;
    for (TLIB_FILE_LOCK_TABLE *row = gLockTable; row->bit != 0; ++row) {
        if ((row->bit & bits) == 0 || row->stream == nullptr) continue;
        if (row->refCount > 1) {
            --row->refCount;
            continue;
        }
        if (flock(fileno(row->stream), LOCK_UN) != 0) {
            TLIBC_ERR_SET(TLIBC_ERR_UNLOCK_FAILED);
            result = -1;
        }
        if (fclose(row->stream) != 0) result = -1;
        row->stream = nullptr;
        row->refCount = 0;
    }
    return result;
}

enum class Attempt { Taken, Busy, Conflict };

// One pass over the table. Whatever this pass took is given back unless it
// took every requested lock.
Attempt TryOnce(uint32_t wanted, int op)
{
    uint32_t taken = 0;
    for (TLIB_FILE_LOCK_TABLE *row = gLockTable; row->bit != 0; ++row) {
        if ((row->bit & wanted) == 0) continue;
        if (row->stream != nullptr) {
            ++row->refCount;
            taken |= row->bit;
            // A shared hold cannot be turned into an exclusive one: adding a
            // reference would leave the caller without the lock it asked for.
            if ((row->lockMode & LOCK_SH) != 0 && (op & LOCK_EX) != 0) {
                ReleaseRefs(taken);
                return Attempt::Conflict;
            }
            continue;
        }
        FILE *stream = fopen(row->path, "r");
        if (stream == nullptr) continue;
        row->stream = stream;
        row->refCount = 1;
        taken |= row->bit;
        if (flock(fileno(stream), op) != 0) {
            ReleaseRefs(taken);
            return Attempt::Busy;
        }
        row->lockMode = op;
    }
    if (taken == wanted) return Attempt::Taken;
    ReleaseRefs(taken);
    return Attempt::Busy;
}

// Creates an empty lock file. /tmp is writable by everyone, so a planted
// link is not followed and a planted FIFO does not block the caller.
bool CreateEmpty(const char *path)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    close(fd);
    return true;
}

}  // namespace

int TLIBCFileLockCheckDir()
{
    // A link or another user's folder at the name would have the lock files
    // made, or swapped, elsewhere: it is set aside and the folder made anew.
    if (!tlibc::MakeOwnFolder(kLockDir, 0755)) {
        TLIBC_ERR_SET(TLIBC_ERR_LOCK_DIR);
        return -1;
    }
    for (const TLIB_FILE_LOCK_TABLE *row = gLockTable; row->bit != 0; ++row) {
        if (TLIBCFileIsRegular(row->path)) continue;
        if (!CreateEmpty(row->path)) {
            TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
            return -1;
        }
    }
    return 0;
}

int TLIBCFileLock(uint32_t request, int timeoutSeconds)
{
    if (TLIBCFileLockCheckDir() != 0) return -1;
    const uint32_t wanted = request & ~uint32_t{TLIBC_LOCK_MODE_MASK};
    const int op = static_cast<int>(request & TLIBC_LOCK_MODE_MASK);
    // 20 tries a second plus the first one; a negative time-out is one try.
    const long long attempts = timeoutSeconds > 0 ? 20LL * timeoutSeconds + 1 : 1;
    for (long long i = 0; i < attempts; ++i) {
        if (i > 0) usleep(kRetryMicros);
        switch (TryOnce(wanted, op)) {
        case Attempt::Taken:
            return 0;
        case Attempt::Conflict:
            TLIBC_ERR_SET(TLIBC_ERR_LOCK_FAILED);
            return -1;
        case Attempt::Busy:
            break;
        }
    }
    TLIBC_ERR_SET(TLIBC_ERR_LOCK_FAILED);
    return -1;
}

int TLIBCFileUnlock(uint32_t bits)
{
    return ReleaseRefs(bits);
}

int TLIBCFileLockCloseAll()
{
    int result = 0;
    for (TLIB_FILE_LOCK_TABLE *row = gLockTable; row->bit != 0; ++row) {
        row->refCount = 0;
        if (row->stream == nullptr) continue;
        if (fclose(row->stream) != 0) result = -1;
        row->stream = nullptr;
    }
    return result;
}

bool tlibc::FlockWithin(int fd, int op, int seconds)
{
    timespec end{};
    clock_gettime(CLOCK_MONOTONIC, &end);
    end.tv_sec += seconds;
    for (;;) {
        if (flock(fd, op | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec > end.tv_sec || (now.tv_sec == end.tv_sec && now.tv_nsec >= end.tv_nsec)) {
            errno = EWOULDBLOCK;
            return false;
        }
        timespec pause{0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}
