// System-wide storage locks: one System V semaphore per lock file under
// "/tmp/space/lock". The undo flag makes the kernel release a lock whose
// holder exits.
#pragma once

#include "tlibc_tmp_names.h"

enum : int {
    SPACE_LOCK_BATCH = 1,
    SPACE_LOCK_LVM_VG = 2,
    SPACE_LOCK_ISCSI_PROGRESS = 4,
    SPACE_LOCK_ISCSI_LUN_CONF = 8,
    SPACE_LOCK_ISCSI_TRG_CONF = 16,
    SPACE_LOCK_ISCSI_MAPPING_CONF = 32,
    SPACE_LOCK_ISCSI_ACL_CONF = 64,
    SPACE_LOCK_SERVICE = 128,
    SPACE_LOCK_LUNBKP_CONF = 256,
    SPACE_LOCK_ISCSI_FAMILY_CONF = 512,
    SPACE_LOCK_ISCSI_SNAPSHOT_PROGRESS = 1024,
};

#define SPACE_LOCK_DIR TLIBC_TMP_SPACE_DIR "/lock"

// The lock file of one bit (a value with several bits names none), or null.
const char *TERVSpaceLockFileGet(int bit);
// Takes one lock, waiting at most timeout seconds (-1: no limit). The
// semaphore id, or -1 (0x0D00 for an unknown bit, 0x2E00 at the time-out,
// 0x0400 when root cannot have its own semaphore for the lock).
// A process that takes a lock it holds waits for itself.
int TERVSpaceLock(int bit, int timeout);
void TERVSpaceUnlock(int semid);
