// Every fixed name that this system uses in the folders that every user may
// write ("/tmp", "/var/tmp"), declared here once with who makes it. Code
// takes its names from here (tools/check-tmp-names.sh refuses such a name
// written anywhere else); names beneath a folder declared here, which is
// root's own, are built from the folder's name.
//
// Own: this system makes the name. Whatever another user put there first is
// set aside and root's own entry made (tlibc::SetAsideForeign,
// tlibc::MakeOwnFolder, tlibc::OpenOwnFile, tlibc::MakeOwnFile,
// tlibc::PrivateFile beside it; tlibc_fixed_path.h).
// Platform: another program of the platform writes it. Only a regular file
// (or folder) of root's or the caller's own counts; anything else is logged
// and taken for a missing one (tlibc_platform_file.h, on tlibc::OpenRegular).
// Named: no file is opened at the name; it is only passed on (a program in
// a crontab line) or connected to (a daemon's socket, whose listener must be
// root's or the caller's own).
#pragma once

// The shared folder itself, for a test of whether a path lies in it.
#define TLIBC_TMP_DIR "/tmp"

// ---- Own ----
// core
#define TLIBC_TMP_LOCK_DIR "/tmp/lock"             // folder of the named locks ("lock_<name>")
#define TLIBC_TMP_KEY_COPY_FORMAT "/tmp/%s%s"      // a settings key's copy "/tmp/<key>", and "<key>.tmp"
#define TLIBC_TMP_SWAP_DISKS "/tmp/swap_disks"     // the copy of the key "swap_disks"
#define TLIBC_TMP_DOMAIN_USER_PID "/tmp/domain_user.pid"
#define TLIBC_TMP_DOMAIN_GROUP_PID "/tmp/domain_group.pid"
// storage
#define TLIBC_TMP_SPACE_DIR "/tmp/space"           // folder of the space map, its meta file and locks
#define TLIBC_TMP_LAYER_STATUS "/tmp/vspace_layer.status"
#define TLIBC_TMP_LAYER_LOCK "/tmp/vspace_layer.lock"
#define TLIBC_TMP_SNAPSHOT_ORIGIN_MARKER "/tmp/snap-origin-module-init"
#define TLIBC_TMP_HA_NOT_RUNNING "/tmp/.ha.not.running"
#define TLIBC_TMP_PARTITION_OUT_FORMAT "/tmp/partition.%s"          // sfdisk's output per disk
#define TLIBC_TMP_PARTITION_CREATE_OUT_FORMAT "/tmp/partition_create.%s"
#define TLIBC_TMP_RAID_ADD_LOG "/tmp/raid_add.log"
// share
#define TLIBC_TMP_KEY_EXPORT_PREFIX "/tmp/.exportkey."             // "<prefix><share>"
#define TLIBC_TMP_KEY_EXPORT_STAGE "/tmp/.exportkey-XXXXXX"        // a private folder (mkdtemp)
#define TLIBC_TMP_INDEX_MARKER "/tmp/tervindex.timestamp"
// service
#define TLIBC_TMP_RECOVER_MARKER "/tmp/do_recover.chk"            // only removed
#define TLIBC_TMP_RECOVER_STATUS_MARKER "/tmp/do_recover_status.chk"
// scheduler
#define TLIBC_TMP_TASK_FILE "/tmp/scheduled_tasks"                // and its work file "<name>.tmp.<pid>"
// updater
#define TLIBC_TMP_UPDATE_PROGRESS "/tmp/update.progress"
#define TLIBC_TMP_UPDATE_PROGRESS_LOCK "/tmp/update.progress.lock"  // the progress file's lock, root's alone
#define TLIBC_TMP_UPDATE_MESSAGE "/tmp/update.message"
#define TLIBC_TMP_BOOT_MOUNT "/tmp/bootmnt"
#define TLIBC_TMP_CKSUM_OUT "/tmp/cksum.tmp"
#define TLIBC_TMP_BOOT_CKSUM_LIST "/tmp/checksum.terv.tmp"        // private files beside these names
#define TLIBC_TMP_FACTORY_CKSUM_LIST "/tmp/checksum.terv.boot1"
#define TLIBC_TMP_LUN_BKP_COPY "/tmp/lunbkptask.conf"

// ---- Platform ----
// disk
#define TLIBC_TMP_USB_TAB "/tmp/usbtab"
#define TLIBC_TMP_SATA_TAB "/tmp/satatab"
#define TLIBC_TMP_USB_GUID_TAB "/tmp/usbguidtab"
#define TLIBC_TMP_ESATA_GUID_TAB "/tmp/esataguidtab"
#define TLIBC_TMP_CARD_READER "/tmp/cardreader"
#define TLIBC_TMP_ENC_SNAPSHOT "/tmp/.encSnapShot"
#define TLIBC_TMP_ENC_ID_MAPPING "/tmp/sas_enclosure_id_mapping"
#define TLIBC_TMP_UNIT_SEQ "/tmp/eunitseq"
#define TLIBC_TMP_DD_STATUS_PREFIX "/tmp/tervdd."                  // "<prefix><disk>.<pid>" of a running copy
// storage
#define TLIBC_TMP_USB_APPLYING "/tmp/usbdiskapplying"
#define TLIBC_TMP_MKFS_PROGRESS_FORMAT "/tmp/mkfs.progress.%s"
#define TLIBC_TMP_RESIZE_PROGRESS_FORMAT "/tmp/resize2fs.progress.%s"
#define TLIBC_TMP_VOLUME_SIZE_HINTS "/tmp/volume.*"                // a glob: "volume.<GiB>"
#define TLIBC_TMP_HA_RUNNING "/tmp/.ha.running"
// service
#define TLIBC_TMP_WEBFM_DIR "/tmp/webfm"                          // a folder of the web file manager

// ---- Named ----
#define TLIBC_TMP_FILE_INDEX_SOCKET "/tmp/fileindexd.sck"
#define TLIBC_TMP_TASK_RUNNER "/tmp/tervschedtask"

namespace tlibc {

enum class TmpNameKind { Own, Platform, Named };

struct TmpName {
    const char *name;
    TmpNameKind kind;
};

// Every name above but the shared folder, for the tests that plant entries
// at each of them.
inline constexpr TmpName kTmpNames[] = {
    {TLIBC_TMP_LOCK_DIR, TmpNameKind::Own},
    {TLIBC_TMP_KEY_COPY_FORMAT, TmpNameKind::Own},
    {TLIBC_TMP_SWAP_DISKS, TmpNameKind::Own},
    {TLIBC_TMP_DOMAIN_USER_PID, TmpNameKind::Own},
    {TLIBC_TMP_DOMAIN_GROUP_PID, TmpNameKind::Own},
    {TLIBC_TMP_SPACE_DIR, TmpNameKind::Own},
    {TLIBC_TMP_LAYER_STATUS, TmpNameKind::Own},
    {TLIBC_TMP_LAYER_LOCK, TmpNameKind::Own},
    {TLIBC_TMP_SNAPSHOT_ORIGIN_MARKER, TmpNameKind::Own},
    {TLIBC_TMP_HA_NOT_RUNNING, TmpNameKind::Own},
    {TLIBC_TMP_PARTITION_OUT_FORMAT, TmpNameKind::Own},
    {TLIBC_TMP_PARTITION_CREATE_OUT_FORMAT, TmpNameKind::Own},
    {TLIBC_TMP_RAID_ADD_LOG, TmpNameKind::Own},
    {TLIBC_TMP_KEY_EXPORT_PREFIX, TmpNameKind::Own},
    {TLIBC_TMP_KEY_EXPORT_STAGE, TmpNameKind::Own},
    {TLIBC_TMP_INDEX_MARKER, TmpNameKind::Own},
    {TLIBC_TMP_RECOVER_MARKER, TmpNameKind::Own},
    {TLIBC_TMP_RECOVER_STATUS_MARKER, TmpNameKind::Own},
    {TLIBC_TMP_TASK_FILE, TmpNameKind::Own},
    {TLIBC_TMP_UPDATE_PROGRESS, TmpNameKind::Own},
    {TLIBC_TMP_UPDATE_PROGRESS_LOCK, TmpNameKind::Own},
    {TLIBC_TMP_UPDATE_MESSAGE, TmpNameKind::Own},
    {TLIBC_TMP_BOOT_MOUNT, TmpNameKind::Own},
    {TLIBC_TMP_CKSUM_OUT, TmpNameKind::Own},
    {TLIBC_TMP_BOOT_CKSUM_LIST, TmpNameKind::Own},
    {TLIBC_TMP_FACTORY_CKSUM_LIST, TmpNameKind::Own},
    {TLIBC_TMP_LUN_BKP_COPY, TmpNameKind::Own},
    {TLIBC_TMP_USB_TAB, TmpNameKind::Platform},
    {TLIBC_TMP_SATA_TAB, TmpNameKind::Platform},
    {TLIBC_TMP_USB_GUID_TAB, TmpNameKind::Platform},
    {TLIBC_TMP_ESATA_GUID_TAB, TmpNameKind::Platform},
    {TLIBC_TMP_CARD_READER, TmpNameKind::Platform},
    {TLIBC_TMP_ENC_SNAPSHOT, TmpNameKind::Platform},
    {TLIBC_TMP_ENC_ID_MAPPING, TmpNameKind::Platform},
    {TLIBC_TMP_UNIT_SEQ, TmpNameKind::Platform},
    {TLIBC_TMP_DD_STATUS_PREFIX, TmpNameKind::Platform},
    {TLIBC_TMP_USB_APPLYING, TmpNameKind::Platform},
    {TLIBC_TMP_MKFS_PROGRESS_FORMAT, TmpNameKind::Platform},
    {TLIBC_TMP_RESIZE_PROGRESS_FORMAT, TmpNameKind::Platform},
    {TLIBC_TMP_VOLUME_SIZE_HINTS, TmpNameKind::Platform},
    {TLIBC_TMP_HA_RUNNING, TmpNameKind::Platform},
    {TLIBC_TMP_WEBFM_DIR, TmpNameKind::Platform},
    {TLIBC_TMP_FILE_INDEX_SOCKET, TmpNameKind::Named},
    {TLIBC_TMP_TASK_RUNNER, TmpNameKind::Named},
};

}  // namespace tlibc
