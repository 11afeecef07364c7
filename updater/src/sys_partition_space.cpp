// Whether the system partition has room to unpack the update, or grows at the next install.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdint>

#include "terv_partition.h"
#include "tlibc_conf.h"
#include "tlibc_err.h"
#include "updt_analysis.h"

namespace {

constexpr uint64_t kNoPartition = ~0ULL;
// Room the install needs on the system partition besides the archive.
constexpr int64_t kReserveKB = 10240;
// What a resizable system partition holds after the next install.
constexpr uint64_t kResizedKB = 361431;

// Size in KB of the system array, cut to 32 bits; false when unknown.
bool RaidSystemKB(uint64_t *pKB)
{
    const char *dev = "/dev/md0";
    int fd = open(dev, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        syslog(LOG_ERR, "%s:%d Failed to open [%s]", TLIBC_SRC_FILE, __LINE__, dev);
        return false;
    }
    uint64_t bytes = 0;
    int rc = ioctl(fd, BLKGETSIZE64, &bytes);
    close(fd);
    if (rc != 0) {
        syslog(LOG_ERR, "%s:%d Failed to ioctl get size [BLKGETSIZE64]", TLIBC_SRC_FILE, __LINE__);
        return false;
    }
    *pKB = static_cast<uint32_t>(bytes / 1024);
    return true;
}

bool DiskSystemKB(uint64_t *pKB)
{
    uint64_t start = 0;
    int type = 0;
    uint64_t sectors = RCPartitionConfigs(1, "/dev/hda", &start, &type);
    if (sectors == kNoPartition) {
        syslog(LOG_ERR, "%s:%d RCPartitionConfigs(/dev/hda1) failed", TLIBC_SRC_FILE, __LINE__);
        return false;
    }
    *pKB = UPDTSysPartitionResizable(sectors) ? kResizedKB : sectors / 2;
    return true;
}

}  // namespace

int UPDTSysPartitionResizable(uint64_t sectors)
{
    uint64_t start = 0;
    int type = 0;
    if (RCPartitionConfigs(3, "/dev/hda", &start, &type) == kNoPartition) {
        syslog(LOG_ERR, "%s:%d RCPartitionConfigs(/dev/hda3) failed", TLIBC_SRC_FILE, __LINE__);
        return 0;
    }
    // The two small layouts whose data area starts where partition 1 can grow into.
    if (start > 1333331 && (sectors == 273042 || sectors == 530082)) return 1;
    syslog(LOG_ERR, "%s:%d System Partition is not resizeable. (%llu)", TLIBC_SRC_FILE, __LINE__,
           static_cast<unsigned long long>(start));
    return 0;
}

int UPDTCheckSysPartitionSpace(int64_t neededKB)
{
    uint64_t partitionKB = 0;
    if (!(TLIBCConfSupportRaid() ? RaidSystemKB(&partitionKB) : DiskSystemKB(&partitionKB))) return 0;

    // Held at the top so that a huge size from the update cannot wrap.
    int64_t wanted = neededKB > INT64_MAX - kReserveKB ? INT64_MAX : neededKB + kReserveKB;
    // A sector count halved always fits the signed type.
    if (wanted > static_cast<int64_t>(partitionKB)) {
        syslog(LOG_ERR, "%s:%d System Partition is not sufficient. (%lu < %lld)", TLIBC_SRC_FILE, __LINE__,
               static_cast<unsigned long>(partitionKB), static_cast<long long>(wanted));
        return 0;
    }
    return 1;
}
