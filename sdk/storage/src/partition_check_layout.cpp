// Whether a disk's system and swap partitions match a known layout of this model.
#include <syslog.h>

#include "terv_partition.h"
#include "tlibc_conf.h"
#include "tlibc_err.h"

// Reads partitions 1 and 2 of the disk with RCPartitionConfigs and compares them with the rows of
// gPartitionLayouts that share the RAID flag and the built-in storage setting. Start, size and
// type must agree exactly for both. The result is 1 at the first matching row, else 0, also for a
// null disk or an unreadable partition; *pVersion is written only on a match.
int TERVPartitionCheckLayout(const char *szDisk, int raidFlag, int *pVersion)
{
    if (szDisk == nullptr) return 0;
    int builtin = TLIBCConfDefaultKeyIsYes("support_buildin_storage");

    PARTITION_ENTRY disk[2];
    for (int i = 0; i < 2; ++i) {
        disk[i].ullSize = RCPartitionConfigs(i + 1, szDisk, &disk[i].ullStart, &disk[i].type);
        if (disk[i].ullSize == ~0ULL) {
            syslog(LOG_DEBUG, "%s:%d %s: dont contain partition [%d]", TLIBC_SRC_FILE, __LINE__, szDisk, i + 1);
            return 0;
        }
    }
    for (const PARTITION_LAYOUT &row : gPartitionLayouts) {
        if (row.raidFlag != raidFlag || row.builtinStorage != builtin) continue;
        bool same = true;
        for (int i = 0; i < 2; ++i) {
            const PARTITION_ENTRY &want = row.partitions[i];
            same = same && want.ullStart == disk[i].ullStart && want.ullSize == disk[i].ullSize &&
                   want.type == disk[i].type;
        }
        if (same) {
            if (pVersion != nullptr) *pVersion = row.version;
            return 1;
        }
    }
    return 0;
}
