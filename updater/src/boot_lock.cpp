// Claiming the boot device and locking or unlocking the boot and factory partitions.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/sem.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>

#include "tlibc_err.h"
#include "tlibc_fixed_path.h"
#include "tlibc_sys_sem.h"
#include "updt_boot_lock.h"

namespace {

constexpr key_t kBootSemKey = 0x09335808;
constexpr const char *kBootDevice = "/dev/tervboot2";
constexpr const char *kFactoryDevice = "/dev/tervboot1";
constexpr const char *kInstallFlag = "/proc/sys/kernel/terv_install_flag";

// What this process holds of the claim; the semaphore's undo gives it back
// should the process die while holding it.
bool gHoldsSem = false;
bool gRaisedFlag = false;

// The claim is held across an install and verification of the boot images
// or a BIOS staging, a few minutes on the slowest boot device; a holder that
// keeps it far longer is stuck, and an unlock waiting for it fails instead
// of waiting for good.
constexpr int kClaimWaitSeconds = 30 * 60;

// Gives the claim back; a raise never waits.
bool SemRaise(int semId)
{
    sembuf op{0, 1, SEM_UNDO};
    while (semop(semId, &op, 1) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

// Writes one count to the install flag. The caller logs with its own wording.
enum class FlagWrite { Written, OpenFailed, WriteFailed };

FlagWrite WriteInstallFlag(char value)
{
    int fd = open(kInstallFlag, O_RDWR | O_CLOEXEC);
    if (fd < 0) return FlagWrite::OpenFailed;
    ssize_t n = write(fd, &value, 1);
    close(fd);
    return n == 1 ? FlagWrite::Written : FlagWrite::WriteFailed;
}

// The claim. Without the semaphore nothing keeps another unlocker off the
// partition (a user who keeps making a set at its key could otherwise have
// root mount it unclaimed), nor when the wait for it runs out: false, and
// nothing is mounted. The install flag only counts users of the device; one
// that cannot be raised does not stop the mount.
bool TakeClaim()
{
    int semId = -1;
    if (!TERVBootSemGet(&semId)) {
        syslog(LOG_ERR, "TERVBootSemGet fail\n");
        syslog(LOG_ERR, "Wait fail");
        return false;
    }
    if (tlibc::SystemSemTake(semId, kClaimWaitSeconds) != 0) {
        int err = errno;
        syslog(LOG_ERR, "semop fail semid %d errno %d\n", semId, err);
        syslog(LOG_ERR, "Wait fail");
        return false;
    }
    gHoldsSem = true;
    if (!TERVBootPartitionsExist()) return true;

    FlagWrite result = WriteInstallFlag('1');
    if (result == FlagWrite::Written) {
        gRaisedFlag = true;
        return true;
    }
    if (result == FlagWrite::OpenFailed) syslog(LOG_ERR, "%s(%d): failed to open %s", TLIBC_SRC_FILE, __LINE__, kInstallFlag);
    else syslog(LOG_ERR, "%s(%d): failed to inc refcnt on %s", TLIBC_SRC_FILE, __LINE__, kInstallFlag);
    if (TERVBootSemOp()) gHoldsSem = false;
    return true;
}

int Unlock(const char *szDevice)
{
    if (!TakeClaim()) return -1;
    // Everyone may write in "/tmp": through a link or another user's folder
    // at the mount point the partition, and every write meant for it, would
    // land elsewhere. Such a name is set aside for a folder of root's, which
    // no one else may enter while nothing is mounted on it.
    if (!tlibc::MakeOwnFolder(UPDT_BOOT_MOUNT, 0700)) {
        syslog(LOG_ERR, "%s(%d): failed to mkdir.", TLIBC_SRC_FILE, __LINE__);
        TERVBootDeviceRelease();
        return -1;
    }
    // A busy mount point or device means the partition is in use already:
    // back off quietly.
    if (mount(szDevice, UPDT_BOOT_MOUNT, "ext2", MS_SILENT, nullptr) == 0) return 0;
    if (errno != EBUSY && mount(szDevice, UPDT_BOOT_MOUNT, "vfat", MS_SILENT, nullptr) == 0) return 0;
    int err = errno;
    if (err != EBUSY) {
        syslog(LOG_ERR, "%s(%d): failed to mount boot device %s %s (errno:%d)", TLIBC_SRC_FILE, __LINE__, szDevice,
               UPDT_BOOT_MOUNT, err);
    }
    TERVBootDeviceRelease();
    return -1;
}

}  // namespace

int TERVBootPartitionsExist()
{
    return 1;
}

int TERVBootSemGet(int *pSemId)
{
    if (pSemId == nullptr) return 0;
    const int semId = tlibc::SystemSemGet(kBootSemKey, nullptr, kClaimWaitSeconds);
    if (semId < 0) return 0;
    *pSemId = semId;
    return 1;
}

int TERVBootSemOp()
{
    int semId = -1;
    if (!TERVBootSemGet(&semId)) {
        syslog(LOG_ERR, "TERVBootSemGet fail\n");
        return 0;
    }
    if (!SemRaise(semId)) {
        int err = errno;
        syslog(LOG_ERR, "semop fail semid %d errno %d\n", semId, err);
        return 0;
    }
    return 1;
}

int TERVBootDeviceRelease()
{
    int lowered = 0;
    if (gRaisedFlag) {
        gRaisedFlag = false;
        FlagWrite result = WriteInstallFlag('0');
        if (result == FlagWrite::Written) lowered = 1;
        else if (result == FlagWrite::OpenFailed) syslog(LOG_ERR, "%s(%d): failed to open %s", TLIBC_SRC_FILE, __LINE__, kInstallFlag);
        else syslog(LOG_ERR, "%s(%d): failed to dec refcnt on %s", TLIBC_SRC_FILE, __LINE__, kInstallFlag);
    }
    if (gHoldsSem) {
        gHoldsSem = false;
        if (!TERVBootSemOp()) syslog(LOG_ERR, "Signal fail");
    }
    return lowered;
}

int TERVBootDeviceLock(const char *szDevice, int blUnlock)
{
    if (szDevice == nullptr) szDevice = kBootDevice;
    if (blUnlock == 1) return Unlock(szDevice);
    // Nothing mounted is nothing to undo. A process of any user that stands
    // in the partition keeps it busy: it is detached then, so that the next
    // unlock finds the mount point free.
    if (umount(UPDT_BOOT_MOUNT) != 0 && errno == EBUSY) {
        syslog(LOG_ERR, "%s(%d): %s is busy, detaching it", TLIBC_SRC_FILE, __LINE__, UPDT_BOOT_MOUNT);
        umount2(UPDT_BOOT_MOUNT, MNT_DETACH);
    }
    TERVBootDeviceRelease();
    return 0;
}

int TERVBootPartitionUnlock()
{
    return TERVBootDeviceLock(kBootDevice, 1);
}

int TERVBootPartitionLock()
{
    return TERVBootDeviceLock(kBootDevice, 0);
}

int TERVFactoryPartitionUnlock()
{
    return TERVBootDeviceLock(kFactoryDevice, 1);
}

int TERVFactoryPartitionLock()
{
    return TERVBootDeviceLock(kFactoryDevice, 0);
}
