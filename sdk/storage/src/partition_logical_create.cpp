// Logical partitions inside the extended partition over the data area.
#include <syslog.h>

#include "partition_common.h"
#include "storage_args.h"
#include "terv_disk_info.h"
#include "terv_ha.h"
#include "terv_partition.h"
#include "tlibc_conf.h"
#include "tlibc_err.h"

using terv_storage::Dec;
using terv_storage::Hex;

namespace {

// Logical partitions are 16096 sectors apart, the first from the start of
// the extended partition (or of the data area on GPT disks).
constexpr uint64_t kLogicalGap = 16096;
// 255 heads of 63 sectors, the traditional cylinder.
constexpr uint64_t kCylinder = 16065;

// Makes extended partition 3 over the data area of the version, rounded
// down to whole cylinders and then to a multiple of 32. 0, or -1.
int CreateExtended(const char *disk, int version, uint64_t dataGap)
{
    uint64_t sectors = 0;
    int got = TERVDiskSizeGet(disk, &sectors);
    // A result of 0 is a failure here too, not just a negative one.
    if (got <= 0) {
        syslog(LOG_ERR, "%s:%d failed to get disk size: %s, ret = %d", TLIBC_SRC_FILE, __LINE__, disk, got);
        syslog(LOG_ERR, "%s:%d Failed to get ext partition size [%s], size=%llu", TLIBC_SRC_FILE, __LINE__, disk,
               0ULL);
        return -1;
    }
    uint64_t reserved = TERVPartitionDataAreaStart(version);
    // The comparison keeps the unsigned subtraction from wrapping to a huge size on a disk smaller
    // than the reserved area.
    uint64_t size = sectors > reserved ? sectors - reserved : 0;
    // The division drops the partial cylinder and the mask clears the low five bits: 100000
    // sectors become 6 * 16065 = 96390, then 96384. Less than one cylinder yields 0, which is
    // refused below.
    uint64_t rounded = size / kCylinder * kCylinder & ~31ULL;
    syslog(LOG_DEBUG, "%s:%d disk %s, size: %llu, reserved: %llu, after cylin: %llu", TLIBC_SRC_FILE, __LINE__, disk,
           static_cast<unsigned long long>(size), static_cast<unsigned long long>(reserved),
           static_cast<unsigned long long>(rounded));
    if (rounded == 0) {
        syslog(LOG_ERR, "%s:%d Failed to get ext partition size [%s], size=%llu", TLIBC_SRC_FILE, __LINE__, disk,
               0ULL);
        return -1;
    }
    return TERV_PARTITION_RUN("/sbin/sfdisk -N3 -E -uS -q -f -j%s -z%s -tf -F %s >/dev/null 2>&1",
                              {Dec(dataGap), Dec(rounded), disk});
}

}  // namespace

// Places partition 5 or higher at an absolute sector worked out from an existing partition. Number
// 5 also prepares the disk; each later number is measured from the one before it, so they must be
// created in ascending order.
int TERVPartitionLogicalCreate(const char *szDisk, const int *pVersion, int partNo, uint64_t ullSize, int type)
{
    if (szDisk == nullptr || pVersion == nullptr || partNo <= 4) return TERV_BAD_PARAMETERS();
    int version = *pVersion;
    syslog(LOG_ERR, "%s:%d partition layout: %d", TLIBC_SRC_FILE, __LINE__, version);
    int index = TERVPartitionLayoutIndexGet(version, TLIBCConfSupportRaid());
    if (index < 0) {
        syslog(LOG_ERR, "%s:%d Failed to get partition layout: version=%d", TLIBC_SRC_FILE, __LINE__, version);
        return -1;
    }
    uint64_t dataGap = gPartitionLayouts[index].ullDataGap;
    int kind = 0;
    if (TERVPartitionTableTypeGet(szDisk, &kind) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to get partition layout of '%s'", TLIBC_SRC_FILE, __LINE__, szDisk);
        return -1;
    }

    // From 6 on the reference is the preceding logical partition. Partition 5 has none, so it uses
    // the extended partition 3 on MBR, or partition 2 on GPT.
    int reference = partNo - 1;
    if (partNo == 5) {
        // A disk refused for its table is left as it was.
        if (kind != PARTITION_TABLE_MBR && kind != PARTITION_TABLE_GPT) {
            syslog(LOG_ERR, "%s:%d bad partition type: %d", TLIBC_SRC_FILE, __LINE__, kind);
            return -1;
        }
        TERVPartitionClean(szDisk, PARTITION_CLEAN_DATA);
        // The extended partition has to exist before RCPartitionConfigs reads it as the reference
        // below.
        if (kind == PARTITION_TABLE_MBR && CreateExtended(szDisk, version, dataGap) != 0) return -1;
        reference = kind == PARTITION_TABLE_MBR ? 3 : 2;
    }
    uint64_t refStart = 0;
    int refType = 0;
    uint64_t refSize = RCPartitionConfigs(reference, szDisk, &refStart, &refType);
    if (refSize == ~0ULL) {
        syslog(LOG_ERR, "%s:%d Failed to RCPartitionConfigs: %d", TLIBC_SRC_FILE, __LINE__, reference);
        return -1;
    }
    // On MBR, partition 5 lies inside the extended one, so that one's size is not added: a start
    // of 9437184 gives 9453280. On GPT, partition 2 at 4980736 with 4194304 sectors and a gap of
    // 262144 leads to the same sector. Partition 6 after a partition 5 of 1000000 sectors begins
    // at 9453280 + 1000000 + 16096 = 10469376.
    uint64_t offset = refStart + kLogicalGap;
    if (partNo != 5) {
        offset += refSize;
    } else if (kind == PARTITION_TABLE_GPT) {
        offset += dataGap + refSize;
    }

    unsigned long long peerSize = TERVHAIsRunning() == 1 ? TERVHAGetPartitionSize(szDisk, 2) : 0;
    // The peer's size wins over the caller's; when both are 0, "-1" leaves the size open.
    std::string size = peerSize != 0 ? Dec(peerSize) : ullSize != 0 ? Dec(ullSize) : "-1";
    const char *command = "/sbin/sfdisk -N%s -uS -q -f -o%s -z%s -t%s -F %s >>/var/log/partition 2>&1";
    std::vector<tlibc::ToolWords> values = {std::to_string(partNo), Dec(offset), size, Hex(type), szDisk};
    // Declared outside the loop so that the final message can report the last attempt.
    tlibc::ToolResult run;
    // A failed command is run once more unchanged; the error is logged only if the second run
    // fails too.
    for (int attempt = 0; attempt < 2; ++attempt) {
        syslog(LOG_DEBUG, "%s:%d %s", TLIBC_SRC_FILE, __LINE__, tlibc::ToolLine(command, values).c_str());
        run = tlibc::ToolRun(command, values);
        if (!run.Failed()) return 0;
    }
    syslog(LOG_ERR, "%s:%d Failed to [%s], err=%d", TLIBC_SRC_FILE, __LINE__, run.line.c_str(), run.ExitCode());
    return -1;
}
