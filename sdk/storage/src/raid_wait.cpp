// Waiting for an array's rebuild, and switching its bad-sector remap.
#include <cerrno>
#include <syslog.h>

#include <string>

#include "raid_common.h"
#include "storage_args.h"
#include "terv_md_io.h"
#include "terv_raid_ops.h"
#include "tlibc_err.h"

// Blocks the caller until an array has settled, and switches the array's auto_remap attribute in
// sysfs. The wait polls TERVRaidInfoGet with Pause(30) between rounds, and ends when no rebuild is
// seen or when the sixth read fails. The status of the last round then decides the result: a
// statusMask of 0 accepts any outcome, otherwise one shared bit is enough for 0.
int TERVRaidRebuildWait(const char *szRaidPath, int statusMask)
{
    if (szRaidPath == nullptr) {
        return TERV_BAD_PARAMETERS();
    }
    int failedReads = 0;
    int degradedRounds = 0;
    int status = 0;
    for (;;) {
        RAID_INFO *raid = nullptr;
        int ret = TERVRaidInfoGet(szRaidPath, &raid);
        if (ret != 1) {
            // Five failed reads are borne; the counter never resets.
            if (++failedReads >= 6) {
                syslog(LOG_ERR, "%s:%d Failed to get %s info, error=[0x%X], return=%d, retry=%d", TLIBC_SRC_FILE,
                       __LINE__, szRaidPath, TLIBCErrGet(), ret, failedReads);
                return -1;
            }
            terv_storage::md_io::Pause(30);
            continue;
        }
        bool wait = raid->rebuild.kind != 0;
        // Degraded with every slot's member active: md has not begun the
        // rebuild yet.
        if (!wait && raid->status == RAID_STATUS_DEGRADED && raid->raidDisks - raid->spareDisks == raid->activeDisks &&
            degradedRounds < 6) {
            // With raidDisks 3, spareDisks 1 and activeDisks 2, 3 - 1 equals 2 and the round
            // counts. At most six such rounds are granted over the whole call, so an array that
            // stays degraded without rebuilding cannot hold the caller for ever.
            ++degradedRounds;
            wait = true;
        }
        // Copied out before the free, because the mask test after the loop still needs it.
        status = raid->status;
        TERVRaidInfoFree(raid);
        if (!wait) break;
        terv_storage::md_io::Pause(30);
    }
    if (statusMask == 0 || (status & statusMask) != 0) return 0;
    syslog(LOG_DEBUG, "%s:%d %s build error, status is %d, rebuilding: %d", TLIBC_SRC_FILE, __LINE__, szRaidPath,
           status, 0);
    return -1;
}

// Any nonzero enable is folded to 1. For md number 3 the attribute is
// /sys/block/md3/md/auto_remap.
int TERVRaidBadSectorRemap(const char *szRaidPath, int enable)
{
    int number = 0;
    if (szRaidPath == nullptr || !terv_storage::PathNumber(szRaidPath, &number)) {
        syslog(LOG_ERR, "%s:%d invalide path %s, errno=%m", TLIBC_SRC_FILE, __LINE__,
               szRaidPath != nullptr ? szRaidPath : "(null)");
        return -1;
    }
    int value = enable != 0 ? 1 : 0;
    std::string attribute = "/sys/block/md" + std::to_string(number) + "/md/auto_remap";
    if (terv_storage::md_io::WriteAttribute(attribute.c_str(), value ? "1\n" : "0\n") != 0) {
        syslog(LOG_ERR, "%s:%d failed to %s, errno=0x%X", TLIBC_SRC_FILE, __LINE__,
               ("echo " + std::to_string(value) + " > " + attribute).c_str(), errno);
        return -1;
    }
    return 0;
}
