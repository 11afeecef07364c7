// The way storage code reaches md: the requests on an array's descriptor,
// writes of md's attribute files under "/sys/block", and the pauses made
// while an array changes. The system's own form asks the kernel; a test
// installs a model of the arrays in its place.
#pragma once

#include <sys/types.h>

#include <cstdint>

struct RAID_KERNEL_ARRAY_INFO;

namespace terv_storage::md_io {

// The platform kernel's sync-status answer.
struct SyncStatus {
    uint64_t active;
    uint64_t done;
    uint64_t total;
};

// Each request returns 0, or -1 with errno set.
struct Ops {
    int (*arrayInfo)(int fd, RAID_KERNEL_ARRAY_INFO *info);  // GET_ARRAY_INFO
    int (*byteSize)(int fd, uint64_t *bytes);                 // BLKGETSIZE64
    int (*raidStatus)(int fd, int *status);                   // the platform's status request
    int (*syncStatus)(int fd, SyncStatus *status);            // the platform's sync-status request
    int (*deviceNumber)(int fd, dev_t *rdev);                 // the device number of the node open on fd
    int (*writeAttribute)(const char *path, const char *text);
    void (*pause)(unsigned seconds);
};

// The requests in use.
const Ops &Current();
// Routes every request to ops (null: the kernel again); returns the previous
// route (null when it was the kernel).
const Ops *SetOps(const Ops *ops);

inline int ArrayInfo(int fd, RAID_KERNEL_ARRAY_INFO *info) { return Current().arrayInfo(fd, info); }
inline int ByteSize(int fd, uint64_t *bytes) { return Current().byteSize(fd, bytes); }
inline int RaidStatus(int fd, int *status) { return Current().raidStatus(fd, status); }
inline int Sync(int fd, SyncStatus *status) { return Current().syncStatus(fd, status); }
inline int DeviceNumber(int fd, dev_t *rdev) { return Current().deviceNumber(fd, rdev); }
inline int WriteAttribute(const char *path, const char *text) { return Current().writeAttribute(path, text); }
inline void Pause(unsigned seconds) { Current().pause(seconds); }

}  // namespace terv_storage::md_io
