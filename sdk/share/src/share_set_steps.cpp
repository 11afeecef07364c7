// The volume, write-bio, forbid and name-length steps of the share setter.
#include <ftw.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "share_set_internal.h"
#include "terv_file_services.h"
#include "terv_raid.h"
#include "terv_share_map.h"
#include "terv_space.h"
#include "terv_volume_list.h"
#include "tlibc_conf.h"
#include "tlibc_event_log.h"
#include "tlibc_proc.h"
#include "tlibc_raii.h"

namespace terv_share {

namespace {

// Longest file or folder name an encrypted share can hold.
constexpr size_t kEncNameMax = 142;

constexpr unsigned kEventEncDirNameTooLong = 0x11800D14;
constexpr unsigned kEventEncFileNameTooLong = 0x11800D15;

}  // namespace

// Three outcomes share two results: a failed lookup also gives 0, but sets no error code of its
// own, so the caller sees whatever the lookup left there.
int ShareVolumeWritableCheck(const char *szPath)
{
    TERVVOLINFOLIST info{};
    if (TERVMountVolInfoGet(szPath, &info) != 0) {
        syslog(LOG_ERR, "%s:%d TERVMountVolInfoGet() failed" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
        return 0;
    }
    // Tested before the writable flag, so an unmounted volume is reported as such even when its
    // type is 4 or 8.
    if (info.mounted == 0) {
        TLIBC_ERR_SET(TLIBC_ERR_VOLUME_INFO);
        return 0;
    }
    // External disks are written whatever their flag says.
    if (info.writable != 0 || info.type == 4 || info.type == 8) return 1;
    TLIBC_ERR_SET(TLIBC_ERR_READ_ONLY_FS);
    return 0;
}

int ShareWriteBioCheckAndSet(const char *szPath)
{
    if (TLIBCConfDefaultKeyIsYes("support_usb_volume")) return 0;
    char volume[128];
    if (TERVShareVolPathGet(szPath, volume, sizeof(volume)) != 0) {
        syslog(LOG_ERR, "%s:%d can't get volume path of share:[%s] ", TLIBC_SRC_FILE, __LINE__, szPath);
        return -1;
    }
    SPACE_FILTER filter{};
    filter.szReferencePath = volume;
    SPACE_INFO *raw = nullptr;
    if (TERVSpaceInfoEnum(&filter, &raw) < 0) {
        // The owner below takes the list only after a successful call, so this path has to free it
        // by hand.
        TERVSpaceInfoListFree(raw);
        syslog(LOG_ERR, "%s:%d Failed to get space info of path[%s]", TLIBC_SRC_FILE, __LINE__, volume);
        return -1;
    }
    tlibc::Owner<SPACE_INFO, TERVSpaceInfoListFree> spaces(raw);
    int result = 0;
    for (const SPACE_INFO *space = spaces.get(); space != nullptr; space = space->pNext) {
        for (const RAID_LIST *node = space->pRaidList; node != nullptr; node = node->pNext) {
            const RAID_INFO *raid = node->pRaidInfo;
            // Nodes without array details are passed over, as is every level but 5 and 6, for
            // instance a mirror.
            if (raid == nullptr || (raid->level != RAID_LEVEL_5 && raid->level != RAID_LEVEL_6)) continue;
            TLIBC_RUN echo;
            // No shell is involved: the program's output is itself directed into the sysfs file,
            // so array number 2 gets "0" in /sys/block/md2/md/writebio.
            echo.argv = {"/bin/echo", "0"};
            echo.asCaller = true;
            echo.out = {TLIBC_RUN_WRITE, "/sys/block/md" + std::to_string(raid->mdNum) + "/md/writebio", ""};
            echo.err.mode = TLIBC_RUN_INHERIT;
            if (TLIBCProcRun(&echo) != 0) {
                syslog(LOG_ERR, "%s:%d Failed to modify [/sys/block/md%d/md/writebio]", TLIBC_SRC_FILE, __LINE__,
                       raid->mdNum);
                // The failure is only remembered and the loops go on, so one refusing array does
                // not keep the others from being set.
                result = -1;
            }
        }
    }
    return result;
}

// The flag goes into the caller's record first and stays there even when storing fails. A failed
// set or dump returns before the file services are reloaded.
int ShareForbidAndStore(TERV_SHARE_DB *pDb, TERV_SHARE *pShare, const char *szOldName)
{
    pShare->flags |= SHARE_FORBIDDEN;
    if (TERVShareDBSet(pDb, szOldName, pShare) != 0) return -1;
    if (TERVShareDBDump(pDb) != 0) return -1;
    sleep(1);
    // The record is closed already; a daemon that misses the reload only
    // keeps serving until its next one.
    if (TERVServiceFileServicesReload() != 0) {
        syslog(LOG_ERR, "%s:%d Failed to reload file services " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
               TLIBC_ERR_ARGS);
    }
    return 0;
}

// Only entries reported as FTW_F or FTW_D are measured. A depth-first walk reports folders as
// FTW_DP, and their names would pass unmeasured.
int ShareEncNameLengthCheck(const char *szPath, const struct stat *, int type, FTW *)
{
    if (type != FTW_F && type != FTW_D) return 0;
    size_t end = strlen(szPath);
    while (end > 1 && szPath[end - 1] == '/') --end;
    // Only the last component counts: "/volume1/a/docs/" is 16 bytes long, end drops to 15, start
    // goes back to 11, and the name is 4 bytes long.
    size_t start = end;
    while (start > 0 && szPath[start - 1] != '/') --start;
    // The limit is in bytes, not characters: 142 passes and 143 stops the walk.
    if (end - start <= kEncNameMax) return 0;
    TERVLogSet1(1, 3, type == FTW_D ? kEventEncDirNameTooLong : kEventEncFileNameTooLong, szPath, nullptr, nullptr,
                nullptr);
    TLIBC_ERR_SET(TLIBC_ERR_PATH_TOO_LONG);
    return 1;
}

bool ShareStatusIsNormal(uint32_t flags)
{
    // Bits above the lowest four do not matter: 0x010 is normal, 0x018 is not, as 0x008 remains.
    return (flags & 0x00F) == 0;
}

}  // namespace terv_share
