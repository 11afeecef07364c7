// The table of the built-in services and the state of one service: where
// its link points and on which volume.
#include <syslog.h>

#include <cstdio>
#include <cstring>

#include "service_folder_internal.h"
#include "terv_share.h"
#include "terv_volume_path.h"
#include "tlibc_conf.h"
#include "tlibc_err.h"

namespace {

// Indexed by service id; record 0 is empty.
TERV_SERVICE_INFO gServices[TERV_SERVICE_MAX + 1] = {
    {},
    {1, 0, "web", "/var/services/web", "runweb", "", "", "", 0, 1, 1, 1, 0, 0},
    {2, 0, "photo", "/var/services/photo", "runphoto", "", "", "", 0, 1, 1, 1, 0, 0},
    {3, 0, "NetBackup", "/var/services/NetBackup", "runnetbkp", "", "", "", 0, 1, 1, 1, 0, 0},
    {4, 0, "download", "/var/services/download", "download_enabled", "", "", "", 0, 0, 1, 13, 0, 0},
    {5, 0, "video", "/var/services/video", "runmediaservice", "", "", "", 0, 1, 1, 1, 0, 0},
    {6, 0, "music", "/var/services/music", "runmediaservice", "", "", "", 0, 1, 1, 1, 0, 0},
    {7, 0, "mysql", "/var/services/mysql", "runmysql", "", "", "", 0, 2, 1, 1, 0, 0},
    {8, 0, "spool", "/var/services/printer", "", "", "", "", 1, 0, 0, 1, 0, 0},
    {9, 0, "surveillance", "/var/services/surveillance", "runsurveillance", "", "", "", 0, 1, 1, 1, 0, 0},
    {10, 0, "homes", "/var/services/homes", "userHomeEnable", "", "", "", 1, 1, 0, 1, 0, 0},
    {11, 0, "pgsql", "/var/services/pgsql", "runpgsql", "", "", "", 1, 2, 1, 1, 0, 0},
};

// Machines whose volumes are USB disks keep every service on an ext4 one.
constexpr int kUsbVolumeKinds = 4;
constexpr int kUsbVolumeFsExclude = 0x1F7;

// Overrides the two volume rules in the shared table itself, so copies taken afterwards carry
// them. Repeated calls write the same constants again, and nothing here restores the table's first
// values within the process.
void ApplyUsbVolumeModel()
{
    if (!TLIBCConfDefaultKeyIsYes("support_usb_volume")) return;
    for (TERV_SERVICE_INFO &info : gServices) {
        info.volume_kinds = kUsbVolumeKinds;
        info.fs_exclude_mask = kUsbVolumeFsExclude;
    }
}

// The shared folder's stored name when the share exists, else the
// service's name.
void ShareNameFill(TERV_SERVICE_INFO *pInfo)
{
    // Hidden and database folders have no share record to look up, so their name is built from the
    // type, such as "@database/mysql" for a database folder named mysql.
    if (pInfo->folder_type != TERV_SERVICE_FOLDER_SHARE) {
        TERVServiceShareNameGet(pInfo, pInfo->share_name, sizeof(pInfo->share_name));
        return;
    }
    TERV_SHARE *share = nullptr;
    // The pointer may lead into the share record, so the copy below has to be made before that
    // record is freed.
    const char *name = TERVShareGet(pInfo->name, &share) == 0 && share != nullptr ? share->szName : pInfo->name;
    snprintf(pInfo->share_name, sizeof(pInfo->share_name), "%s", name);
    TERVShareFree(share);
}

}  // namespace

// One key set to yes is enough. Unused slots are null and are skipped, and an id whose row is
// empty, such as 8, 10 or 11, gets 0.
int TERVServiceIsSupported(int id)
{
    static const char *const kKeys[TERV_SERVICE_MAX + 1][4] = {
        {},
        {"supportweb"},
        {"supportphoto", "supportmediaservice"},
        {"netbkp"},
        {"support_download"},
        {"supportmediaservice"},
        {"supportmediaservice", "support_audio", "supportitunes"},
        {"supportmysql"},
        {},
        {"supportsurveillance"},
        {},
        {},
    };
    if (id < 1 || id > TERV_SERVICE_MAX) return 0;
    for (const char *key : kKeys[id]) {
        if (key != nullptr && TLIBCConfDefaultKeyIsYes(key)) return 1;
    }
    return 0;
}

// Returns the link lookup's own state, so a negative result means failure even though *pInfo has
// already been partly filled by then.
int TERVServiceSettingGet(int id, TERV_SERVICE_INFO *pInfo)
{
    if (pInfo == nullptr || id < 1 || id > TERV_SERVICE_MAX) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // Has to run before the table record is copied, or the caller would get the volume rules from
    // before the override.
    ApplyUsbVolumeModel();
    *pInfo = gServices[id];
    ShareNameFill(pInfo);
    // The flag is only raised here: a 0 from the key check leaves the value from the table
    // standing.
    if (TERVServiceIsSupported(id) == 1) pInfo->supported = 1;

    const int state = TERVServiceVolumeGetByLink(pInfo->link_path, pInfo->link_target, sizeof(pInfo->link_target),
                                                 pInfo->volume, sizeof(pInfo->volume));
    if (state < 0) return state;
    if (state == 1) pInfo->link_exists = 1;
    if (pInfo->volume[0] != '\0') {
        VOLUME_NUM_INFO num{};
        // A volume whose type can't be read is logged but does not fail the call; on_external then
        // keeps the table's value.
        if (TERVVolumePathNumGet(pInfo->volume, &num) < 1) {
            syslog(LOG_ERR, "%s:%d Failed to check volume type: path=[%s], terverr=0x%04X", TLIBC_SRC_FILE, __LINE__,
                   pInfo->volume, TLIBCErrGet());
        } else if (num.type == VOL_TYPE_USB || num.type == VOL_TYPE_SATA) {
            pInfo->on_external = 1;
        }
    }
    return state;
}
