// Settings of one updater run: set once by the command line, read by the modes.
#pragma once

enum : int {
    UPDT_VOLUME_PATH_SIZE = 32,    // 31 characters and the NUL
    UPDT_UPDATE_DIR_SIZE = 256,
};

// The volume that receives the backup and the system archive ("/volume1" by
// default); in the disk check it holds the update directory instead.
extern char gVolumePath[UPDT_VOLUME_PATH_SIZE];
// The update directory of a full update.
extern char gUpdateDir[UPDT_UPDATE_DIR_SIZE];
// 1 after -g.
extern int gGroupUpdate;
// 1 when "/initrd" does not exist: the machine runs the installer.
extern int gNetworkInstall;
