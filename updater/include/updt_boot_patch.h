// The boot images of the boot partition: which ones the update carries, their
// backup into the volume, the install, the verification and the restore.
//
// Everything works on the boot partition mounted at "/tmp/bootmnt" and reads
// the images from the current directory, the update directory.
#pragma once

// The backup folder in the volume.
#define UPDT_BOOT_BACKUP_DIR "tervb@ckup"

// One image, under the same file name in the update and on the partition.
struct UPDT_PATCH_INFO {
    const char *file;
    int present;   // the update directory carries it
    int required;  // an update must carry it
};

enum : int { UPDT_BOOT_PATCH_COUNT = 8 };

// The eight images in the order every operation walks them.
extern const UPDT_PATCH_INFO gBootPatchInfo[UPDT_BOOT_PATCH_COUNT];

// The work table of a run: the full update copies gBootPatchInfo into it and
// sets the count to 8.
struct UPDT_PATCH_TABLE {
    int count;
    UPDT_PATCH_INFO patch[UPDT_BOOT_PATCH_COUNT];
};
extern UPDT_PATCH_TABLE gPatchInfo;

// Sets the present flags from the update directory: 0, or -1 when a required
// image is missing or a file cannot be examined.
int TERVBootInitPatch();

// Whether the update directory has every required image (as root's own
// file, updt::IsUpdateFile), and, without blReplaceLines, the checksum list
// every such install copies its lines from: 0, or -1 after logging the first
// missing one. Asked before the boot partition is unlocked, so that such an
// update leaves the partition as it was.
int UPDTBootRequiredPatchCheck(int blReplaceLines);

// Saves the partition's copies of the present images into "tervb@ckup" of
// gVolumePath: 0 or -1.
int TERVBootBackupPatch();

// Copies the present images onto the partition. Without blReplaceLines the
// partition's "checksum.terv" becomes the update's lines of those images;
// with it, and only when the running build equals the update's, each image's
// line is replaced in the partition's list. 0, a version reader's error code,
// or -1.
int TERVBootInstallPatch(int blReplaceLines);

// Drops the lines of szTarget that contain szPattern and appends the first
// line of szSource that contains it: 0 or -1.
int UPDTReplaceLine(const char *szSource, const char *szTarget, const char *szPattern);

// Verifies the partition against its "checksum.terv": 0 or -1.
int TERVBootVerifyPatch();

// Puts the saved copies back; a present image without a saved copy is
// removed from the partition. Goes through every image: 0, or -1 when one
// failed.
int TERVBootRestorePatch();
