// Creating and deleting partitions through sfdisk: one partition, or the system, swap and data partitions.
#include <syslog.h>

#include "partition_common.h"
#include "storage_args.h"
#include "terv_ha.h"
#include "terv_partition.h"
#include "terv_smart.h"
#include "tlibc_conf.h"
#include "tlibc_err.h"
#include "tlibc_tmp_names.h"

using terv_storage::Dec;
using terv_storage::DiskName;
using terv_storage::Hex;

// Turns partition requests into sfdisk command lines and reports 0, or -1 after logging a failed
// run. TERVPartitionExec handles one partition whose number, gap, size and type come from the
// caller. TERVPartitionCreate instead takes these figures from a row of gPartitionLayouts, chosen
// by version and RAID support, and makes either the data partition or the system and swap pair.
// Partition 1 comes first in both, since TERVPartitionTableAdd has to succeed before it is
// created.
int TERVPartitionExec(int kind, const char *szDisk, const PARTITION_EXEC_REQ *pReq)
{
    if (szDisk == nullptr || pReq == nullptr) return TERV_BAD_PARAMETERS();
    std::string number = std::to_string(pReq->partNo);
    if (kind == PARTITION_EXEC_CREATE) {
        if (pReq->partNo == 1 && TERVPartitionTableAdd(szDisk) != 0) {
            syslog(LOG_ERR, "%s:%d Failed to partition disk %s", TLIBC_SRC_FILE, __LINE__, szDisk);
            return -1;
        }
        // The option letter is part of the value: a size of 2048 becomes "-z2048", while 0 becomes
        // "-z-1", meaning no fixed size.
        std::string size = pReq->ullSize == 0 ? "-z-1" : "-z" + Dec(pReq->ullSize);
        return TERV_PARTITION_RUN("/sbin/sfdisk -N%s -uS -q -f -j%s %s -t%s -F %s >" TLIBC_TMP_PARTITION_OUT_FORMAT " 2>&1",
                                  {number, Dec(pReq->ullGap), size, Hex(pReq->type), szDisk, DiskName(szDisk)});
    }
    if (kind == PARTITION_EXEC_CREATE_BY_NUMBER) {
        return TERV_PARTITION_RUN(
            "/sbin/sfdisk -N%s -q -f --no-reread -o0 -z0 -t0 -F -D %s >" TLIBC_TMP_PARTITION_CREATE_OUT_FORMAT " 2>&1",
            {number, szDisk, DiskName(szDisk)});
    }
    return TERV_BAD_PARAMETERS();
}

// PARTITION_CREATE_DATA is tested first and that branch returns, so a call with both flags makes
// partition 3 alone; system and data need separate calls. With neither flag the result is 0 and
// the disk is untouched. A null pVersion takes the version from TERVPartitionLayoutVersionGet.
int TERVPartitionCreate(const char *szDisk, int flags, const int *pVersion)
{
    if (szDisk == nullptr) return TERV_BAD_PARAMETERS();
    int version = 0;
    if (pVersion != nullptr) {
        version = *pVersion;
    } else if (TERVPartitionLayoutVersionGet(&version) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to get partition version", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    int raid = TLIBCConfSupportRaid();
    int index = TERVPartitionLayoutIndexGet(version, raid);
    if (index < 0) {
        syslog(LOG_ERR, "%s:%d Failed to get partition layout: version=%d", TLIBC_SRC_FILE, __LINE__, version);
        return -1;
    }
    const PARTITION_LAYOUT &row = gPartitionLayouts[index];
    // These types must agree with the table's rows, 0xfd throughout for RAID, else 0x83 with 0x82
    // for swap, or TERVPartitionCheckLayout would not recognize the disk afterwards.
    std::string systemType = Hex(raid ? 0xfd : 0x83);
    std::string swapType = Hex(raid ? 0xfd : 0x82);
    std::string dataType = systemType;

    if (flags & PARTITION_CREATE_DATA) {
        // A high-availability pair needs a data partition of the peer's size.
        unsigned long long peerSize = TERVHAIsRunning() == 1 ? TERVHAGetPartitionSize(szDisk, 3) : 0;
        // A peer size of 0, also used when the pair is not running, falls through to the command
        // without a fixed size.
        if (peerSize != 0) {
            return TERV_PARTITION_RUN("/sbin/sfdisk -N%s -uS -q -f -j%s -z%s -t%s -F %s >/dev/null 2>&1",
                                      {"3", Dec(row.ullDataGap), Dec(peerSize), dataType, szDisk});
        }
        const char *sas = TERVDiskSCSIProtocolGet(szDisk) == 2 ? "-A" : "";
        return TERV_PARTITION_RUN("/sbin/sfdisk -N%s %s -uS -q -f -j%s -z-1 -t%s -F %s >/dev/null 2>&1",
                                  {"3", sas, Dec(row.ullDataGap), dataType, szDisk});
    }
    if (flags & PARTITION_CREATE_SYSTEM) {
        if (TERVPartitionTableAdd(szDisk) != 0) {
            syslog(LOG_ERR, "%s:%d Failed to partition disk %s, err=%d", TLIBC_SRC_FILE, __LINE__, szDisk, 255);
            return -1;
        }
        // For version 7 without RAID or built-in storage this passes -j256 -z4980480 -t83, so swap
        // then begins at sector 256 + 4980480 = 4980736.
        tlibc::ToolResult run =
            tlibc::ToolRun("/sbin/sfdisk -N1 -uS -q -f -j%s -z%s -t%s -F %s > /dev/null 2>&1",
                                  {Dec(row.partitions[0].ullStart), Dec(row.ullSystemSize), systemType, szDisk});
        // Swap is placed relative to the end of partition 1, so it is not attempted when that one
        // failed.
        if (run.Failed()) {
            syslog(LOG_ERR, "%s:%d Failed to partition disk %s, err=%d", TLIBC_SRC_FILE, __LINE__, szDisk,
                   run.ExitCode());
            return -1;
        }
        // A start gap of 0 places swap right after the system partition.
        return TERV_PARTITION_RUN("/sbin/sfdisk -N2 -uS -q -f -j0 -z%s -t%s -F %s > /dev/null 2>&1",
                                  {Dec(row.ullSwapSize), swapType, szDisk});
    }
    return 0;
}
