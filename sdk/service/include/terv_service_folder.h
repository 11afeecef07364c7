// Built-in service folders: where each service keeps its data on a volume,
// and the links under "/var/services" through which its daemons reach it.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

struct TERVVOLINFOLIST;

// Service ids.
enum {
    TERV_SERVICE_WEB = 1,
    TERV_SERVICE_PHOTO = 2,
    TERV_SERVICE_NETBKP = 3,
    TERV_SERVICE_DOWNLOAD = 4,
    TERV_SERVICE_VIDEO = 5,
    TERV_SERVICE_MUSIC = 6,
    TERV_SERVICE_MYSQL = 7,
    TERV_SERVICE_SPOOL = 8,
    TERV_SERVICE_SURVEILLANCE = 9,
    TERV_SERVICE_HOMES = 10,
    TERV_SERVICE_PGSQL = 11,
    TERV_SERVICE_MAX = 11,
};

// Kinds of folder a service keeps its data in.
enum {
    TERV_SERVICE_FOLDER_HIDDEN = 0,    // "@<name>" at the top of a volume
    TERV_SERVICE_FOLDER_SHARE = 1,     // the shared folder <name>
    TERV_SERVICE_FOLDER_DATABASE = 2,  // "@database/<name>"
};

// The directory of the service links.
#define TERV_SERVICE_LINK_DIR "/var/services"

// One service; callers get a copy of the process-wide table's record.
struct TERV_SERVICE_INFO {
    int32_t id;
    int32_t link_exists;    // the link points to an existing folder
    char name[52];
    char link_path[52];
    char enable_key[52];    // key of "/etc/tervinfo.conf" that runs it
    char link_target[52];   // the text of the link
    char volume[52];        // the volume of the link's target
    char share_name[128];   // the folder that holds the data
    int32_t supported;
    int32_t folder_type;    // TERV_SERVICE_FOLDER_*
    int32_t movable;
    int32_t volume_kinds;   // mask of TERVVOLINFOLIST kinds
    int32_t fs_exclude_mask;  // file-system ids (bit n = id n) it may not live on
    int32_t on_external;    // volume is a USB or eSATA volume
};

// Fills the record of the service: 1 when its link points to an existing
// folder, 0 when not, -1 (0x0D00, 0xE200 something else at the link).
int TERVServiceSettingGet(int id, TERV_SERVICE_INFO *pInfo);
// 1 when the machine supports the service, else 0.
int TERVServiceIsSupported(int id);
// The service id of a shared-folder name (case ignored): positive for a
// service's share whose service is supported, 0 for one that is not, -1
// for other names.
int TERVServiceIdGet(const char *szName);

// Points the service's link at the target. 0 or -1.
int TERVServiceLinkSet(int id, const char *szTarget);
// Removes the link of the service's folder. 0 or -1.
int TERVServiceLinkRemove(int id);
// Follows a share's rename or move with the service links. 0 (failures only
// logged), -1 for bad arguments.
int TERVServiceShareUpdate(const char *szOldName, const char *szNewName, const char *szNewPath);

// Creates the service's folder or shared folder at the path. 0 or -1.
int TERVServiceVolumeSet(const TERV_SERVICE_INFO *pInfo, const char *szSharePath);
// Puts the service on the volume: its folder (moved there when it lived on
// another volume) and its link. 0 or -1.
int TERVServiceSet(int id, const char *szVolPath);
// Moves the service's hidden or database folder to the new volume. 0 or -1.
int TERVServiceVolumeChange(const TERV_SERVICE_INFO *pServ, const char *szNewVolume);
// A volume for the service: the one holding its folder, else the first of
// the list (or of every mounted volume) it may live on. 1 with the volume
// root in the buffer, else 0 or -1 (0x8300).
int TERVServiceNewVolumeDecide(const TERVVOLINFOLIST *pList, const TERV_SERVICE_INFO *pInfo, char *szOut,
                               size_t cbOut);
// The volume that holds the service's folder: 1 with its root in the
// buffer, 0 none, -1.
int TERVServiceDataSearch(const TERVVOLINFOLIST *pList, const TERV_SERVICE_INFO *pInfo, char *szOut, size_t cbOut);
// Reads the link: 1 when its target is an existing folder, 0 no link or a
// missing target, -1 (0xE200 not a link). The volume is the target's
// parent, or the volume above its "@database" folder.
int TERVServiceVolumeGetByLink(const char *szLinkPath, char *szTarget, size_t cbTarget, char *szVolume,
                               size_t cbVolume);
// The parent folder of the share's path: 1, 0 no such share, -1.
int TERVServiceVolumeGetByShare(const char *szShareName, char *szOut, size_t cbOut);
// The service's folder name relative to a volume. 0, -1, or the length
// needed when the buffer is too small (0x0200).
int TERVServiceShareNameGet(const TERV_SERVICE_INFO *pInfo, char *szOut, size_t cbOut);
// Puts the service where it is, or on a volume chosen for it. 0 or -1.
int TERVServiceShareSetDefault(int id);
// TERVServiceShareSetDefault of the service of that name (exact). 0 or -1.
int TERVServiceShareSetByName(const char *szShareName);
// Deletes the service's shared folder, or removes its folder. 0 or -1.
int TERVServiceShareRemove(const TERV_SERVICE_INFO *pInfo);
// 1 when the folder is empty, 0 when not or not readable.
int TERVServiceFolderIsEmpty(const char *szPath);

namespace terv_service {

// Owner and mode this system makes the hidden and database folders with.
inline constexpr unsigned kFolderUid = 1024;
inline constexpr unsigned kFolderGid = 100;
inline constexpr unsigned kFolderMode = 0755;

// The folder at the top of a volume that holds the services' databases.
inline constexpr const char *kDatabaseFolder = "@database";

// Whether the status of a database folder lets only root and the owner this
// system gives it change what is in it: of root or of kFolderUid, and not
// writable by group or others. Only where the file system keeps owners and
// modes does this tell anything.
inline bool DatabaseFolderIsClosed(const struct stat &st)
{
    return (st.st_uid == 0 || st.st_uid == kFolderUid) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace terv_service
