// The route of md requests, attribute writes and pauses: the kernel, or a model of the arrays.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "terv_md_io.h"
#include "terv_raid.h"

namespace terv_storage::md_io {
namespace {

// Puts the system calls for md queries, attribute writes and waits behind one table of function
// pointers. Callers fetch the table with Current() and call through it; it is kKernel until SetOps
// installs another. Apart from the pause, the kernel entries return 0, or -1 with the cause in
// errno.
constexpr unsigned long kGetArrayInfo = 0x80480911;
// The x86-64 kernel knows BLKGETSIZE64 only with its 8-byte size field.
constexpr unsigned long kBlkGetSize64 = 0x80081272;
constexpr unsigned long kRaidStatus = 0x80040961;
constexpr unsigned long kSyncStatus = 0x80180960;

// The request numbers carry the size of their buffer: 0x48 in kGetArrayInfo is 72 bytes, or 18
// ints, and 0x18 in kSyncStatus is 24. A struct of another size would no longer fit what the
// kernel fills in.
static_assert(sizeof(RAID_KERNEL_ARRAY_INFO) == 18 * sizeof(int));
static_assert(sizeof(SyncStatus) == 24);

int KernelArrayInfo(int fd, RAID_KERNEL_ARRAY_INFO *info) { return ioctl(fd, kGetArrayInfo, info) < 0 ? -1 : 0; }
int KernelByteSize(int fd, uint64_t *bytes) { return ioctl(fd, kBlkGetSize64, bytes) < 0 ? -1 : 0; }
int KernelRaidStatus(int fd, int *status) { return ioctl(fd, kRaidStatus, status) < 0 ? -1 : 0; }
int KernelSyncStatus(int fd, SyncStatus *status) { return ioctl(fd, kSyncStatus, status) < 0 ? -1 : 0; }

int KernelDeviceNumber(int fd, dev_t *rdev)
{
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
    *rdev = st.st_rdev;
    return 0;
}

int KernelWriteAttribute(const char *path, const char *text)
{
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    size_t len = strlen(text);
    ssize_t n = write(fd, text, len);
    // close() may overwrite errno, so the write's own error is kept first.
    int saved = errno;
    close(fd);
    if (n == static_cast<ssize_t>(len)) return 0;
    // A short write sets no errno, so it is reported as EIO.
    errno = n < 0 ? saved : EIO;
    return -1;
}

void KernelPause(unsigned seconds)
{
    timespec ts{static_cast<time_t>(seconds), 0};
    // An interrupted nanosleep stores the time left in ts, so the next round sleeps only the
    // remainder.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

const Ops kKernel = {KernelArrayInfo, KernelByteSize, KernelRaidStatus, KernelSyncStatus,
                     KernelDeviceNumber, KernelWriteAttribute, KernelPause};
const Ops *gOps = nullptr;

}  // namespace

const Ops &Current() { return gOps != nullptr ? *gOps : kKernel; }

const Ops *SetOps(const Ops *ops)
{
    // The old pointer lets a caller restore it later; nullptr brings back kKernel. The table is
    // not copied and must outlive its use.
    const Ops *previous = gOps;
    gOps = ops;
    return previous;
}

}  // namespace terv_storage::md_io
