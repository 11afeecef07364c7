// Result codes of an updater run; the code of the run is its exit status.
#pragma once

enum : int {
    UPDT_RESULT_SUCCESS = 0,
    UPDT_RESULT_START_DIR = 1,        // the starting directory cannot be opened
    UPDT_RESULT_RETURN_DIR = 2,       // the run cannot return to it
    UPDT_RESULT_UPDATE_DIR = 3,       // the update directory cannot be entered
    UPDT_RESULT_MOUNT_ROOT = 5,       // the disk's system partition cannot be mounted
    UPDT_RESULT_SYS_VERSION = 6,
    UPDT_RESULT_PATCH_VERSION = 7,
    UPDT_RESULT_SYS_MODEL = 8,
    UPDT_RESULT_PATCH_MODEL = 9,
    UPDT_RESULT_NOT_NEWER = 10,
    UPDT_RESULT_MODEL = 12,
    UPDT_RESULT_MAJOR_VERSION = 13,
    UPDT_RESULT_BACKUP = 15,
    UPDT_RESULT_SPACE = 16,           // also a failed install of the boot images
    UPDT_RESULT_BOOT_IMAGES = 19,     // boot loader script or image list
    UPDT_RESULT_MIN_VERSION = 20,
    UPDT_RESULT_BOOT_MEDIA = 21,      // boot or factory partition, or the BIOS
    UPDT_RESULT_ARCHIVE = 26,
    UPDT_RESULT_UNKNOWN = 50,
    UPDT_RESULT_COUNT = 51,
};

// The name of every result code, indexed by the code.
extern const char *const gUpdateResultNames[UPDT_RESULT_COUNT];
