// Named file locks: advisory flock locks on the fixed set of files in
// "/tmp/lock/", shared with every other process of the system.
#pragma once

#include <cstdint>

// Lock bits of a request word; the low four bits carry the flock operation
// (1 shared, 2 exclusive, plus 4 for non-blocking).
enum : uint32_t {
    TLIBC_LOCK_PW = 0x10,
    TLIBC_LOCK_GR = 0x20,
    TLIBC_LOCK_SMB = 0x40,
    TLIBC_LOCK_RC = 0x80,
    TLIBC_LOCK_HOST = 0x100,
    TLIBC_LOCK_EXPORTS = 0x200,
    TLIBC_LOCK_NW = 0x400,
    TLIBC_LOCK_TERVINFO = 0x800,
    TLIBC_LOCK_APPLE = 0x1000,
    TLIBC_LOCK_SNMP = 0x2000,
    TLIBC_LOCK_WIN = 0x4000,
    TLIBC_LOCK_TAPEBKP = 0x8000,
    TLIBC_LOCK_CONNECT = 0x10000,
    TLIBC_LOCK_USBIDMAP = 0x20000,
    TLIBC_LOCK_DUSERUID = 0x40000,
    TLIBC_LOCK_DUSERGID = 0x80000,
    TLIBC_LOCK_FSTAB = 0x100000,
    TLIBC_LOCK_HOTSWAP = 0x200000,
    TLIBC_LOCK_SPACE = 0x400000,
    TLIBC_LOCK_TTYS1 = 0x800000,
    TLIBC_LOCK_SRVMGR = 0x1000000,
    TLIBC_LOCK_TERVMOUNT = 0x2000000,
    TLIBC_LOCK_LUNBKPTASK = 0x4000000,
    TLIBC_LOCK_LUNBKP_ENV = 0x8000000,
    TLIBC_LOCK_PKG = 0x10000000,
    TLIBC_LOCK_FTP_CURRLOG = 0x20000000,
    TLIBC_LOCK_SSHD_REFERNCE = 0x40000000,
    TLIBC_LOCK_SFTP_CURRLOG = 0x80000000,

    TLIBC_LOCK_MODE_MASK = 0xF,
    TLIBC_LOCK_SHARED_NB = 5,       // LOCK_SH | LOCK_NB
    TLIBC_LOCK_EXCLUSIVE_NB = 6,    // LOCK_EX | LOCK_NB
};

// Takes every lock named in the request, retrying every 50 ms for up to
// timeoutSeconds (0: one try). Locks nest inside a process and are counted.
// 0, or -1 with 0x0400 (or the lock directory's error).
int TLIBCFileLock(uint32_t request, int timeoutSeconds);

// Releases one reference of every named lock this process holds. 0, or -1.
int TLIBCFileUnlock(uint32_t bits);

// Creates "/tmp/lock/" (mode 0755) and any missing lock file. 0, or -1.
int TLIBCFileLockCheckDir();

// For a child after fork: closes every lock stream without unlocking, so the
// parent's locks are not kept alive by the child. 0, or -1.
int TLIBCFileLockCloseAll();

namespace tlibc {

// flock(fd, op | LOCK_NB), tried again every 10 ms until it is had or
// `seconds` have passed: the wait for a file that processes not of the
// caller's may lock (a queue a daemon reads). false with errno
// (EWOULDBLOCK once the time is out).
bool FlockWithin(int fd, int op, int seconds);

// Holds the named locks of a request (lock bits and mode) for its scope and
// releases them once on the way out. Taking sets no error state of its own:
// callers say what a failure means to them.
class NamedLock {
public:
    NamedLock() = default;
    NamedLock(uint32_t request, int timeoutSeconds) { Take(request, timeoutSeconds); }
    ~NamedLock() { Release(); }
    NamedLock(const NamedLock &) = delete;
    NamedLock &operator=(const NamedLock &) = delete;

    bool Take(uint32_t request, int timeoutSeconds)
    {
        bits_ = request & ~static_cast<uint32_t>(TLIBC_LOCK_MODE_MASK);
        held_ = TLIBCFileLock(request, timeoutSeconds) == 0;
        return held_;
    }
    bool held() const { return held_; }
    // Releases what it holds now: 0, or -1 when the release failed.
    int Release()
    {
        if (!held_) return 0;
        held_ = false;
        return TLIBCFileUnlock(bits_);
    }

private:
    uint32_t bits_ = 0;
    bool held_ = false;
};

}  // namespace tlibc
