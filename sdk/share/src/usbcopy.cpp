// Copy destinations in "/etc/tervinfo.conf" and the copy daemon's signals.
#include <signal.h>
#include <sys/statfs.h>
#include <syslog.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "share_owner.h"
#include "terv_usbcopy.h"
#include "tlibc_err.h"
#include "tlibc_file_key_value.h"
#include "tlibc_file_lock.h"
#include "tlibc_proc.h"
#include "tlibc_platform_file.h"

namespace {

// Key names of one kind of copy: dest is looked up in the platform's info file, dev and devPath in
// the file about the disk being set up.
struct CopyKeys {
    const char *dest;
    const char *dev;
    const char *devPath;
};

// The result points at static data and is never freed. An unknown type gives null, which has to be
// ruled out before a key is used.
const CopyKeys *KeysOf(int type)
{
    static const CopyKeys kUsb{"usbcopyfolder", "usbcopydev", "usbcopypath"};
    static const CopyKeys kSd{"sdcopyfolder", "sdcopydev", "sdcopypath"};
    return type == USBCOPY_TYPE_USB ? &kUsb : type == USBCOPY_TYPE_SD ? &kSd : nullptr;
}

// True only when the value was written and the lock released. Null keys are accepted here and end
// as a bad parameter, so the setter can pass on what it looked up unchecked.
bool WriteDest(const CopyKeys *keys, const char *szValue)
{
    if (TLIBCFileLock(TLIBC_LOCK_TERVINFO | TLIBC_LOCK_EXCLUSIVE_NB, 5) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to lock tervinfo", TLIBC_SRC_FILE, __LINE__);
        return false;
    }
    bool ok = keys != nullptr && TLIBCFileSetKeyValue(TLIBC_INFO_FILE, keys->dest, szValue, TLIBC_INFO_LINE_FORMAT) > 0;
    if (keys == nullptr) TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
    // A failed unlock makes the whole call fail, although the value may already be in the file.
    if (TLIBCFileUnlock(TLIBC_LOCK_TERVINFO) != 0) ok = false;
    return ok;
}

// 10 when the disk being set up fits the share's volume, 12 when not, 0 when
// no disk is being set up or a size is unknown.
int SignalForApplyingDisk(const CopyKeys *keys, const TERV_SHARE *pShare)
{
    char devPath[4096] = {};
    if (tlibc::PlatformFileGetKeyValue(USBCOPY_APPLYING_FILE, keys->devPath, devPath, sizeof(devPath), 0) <= 0 ||
        devPath[0] == '\0') {
        return 0;
    }
    struct statfs share {}, dev {};
    if (pShare == nullptr || statfs(pShare->szPath, &share) != 0 || statfs(devPath, &dev) != 0) return 0;
    // Taken from f_bavail, so blocks reserved for root count as used. With 4096-byte blocks, 1000
    // in total and 400 available make 600 * 4096 = 2457600 bytes.
    const uint64_t used = (static_cast<uint64_t>(dev.f_blocks) - dev.f_bavail) * static_cast<uint64_t>(dev.f_bsize);
    const uint64_t room = static_cast<uint64_t>(share.f_bavail) * static_cast<uint64_t>(share.f_bsize);
    // The comparison is strict: a share with exactly as much room as the disk uses gets SIGUSR2.
    // The 2457600 bytes above do not fit 500 free blocks of 4096, which are 2048000.
    return used < room ? SIGUSR1 : SIGUSR2;
}

}  // namespace

// Hands back the key reader's own result: below zero is a failure, zero means nothing was read. An
// unknown type gives -1 without setting an error code.
int USBCopyDestFolderRead(int type, char *szBuf, int cbBuf)
{
    const CopyKeys *keys = KeysOf(type);
    if (keys == nullptr) return -1;
    return TLIBCFileGetKeyValue(TLIBC_INFO_FILE, keys->dest, szBuf, cbBuf, 0);
}

int USBCopyNotify(int sig)
{
    // Either feature is enough, since both kinds of copy are served by the one daemon signalled
    // here.
    const bool supported = TLIBCFileCheckKeyValue(TLIBC_INFO_DEFAULTS_FILE, "sdcopy", "yes", 0) == 1 ||
                           TLIBCFileCheckKeyValue(TLIBC_INFO_DEFAULTS_FILE, "usbcopy", "yes", 0) == 1;
    if (!supported || (sig != SIGUSR1 && sig != SIGUSR2)) return -1;
    const int pid = TLIBCProcPidFileRead(USBCOPY_DAEMON_PID_FILE);
    // kill() takes zero and negative numbers as process groups, so only a positive pid may reach
    // it.
    if (pid <= 0) return -1;
    return kill(pid, sig) == 0 ? 0 : -1;
}

// Stores the destination first and signals afterwards, so a failed write leaves the daemon
// undisturbed. Once the value is stored the result is 0, whatever becomes of the signal or the
// probe.
int USBCopySetDestFolder(int type, const TERV_SHARE *pShare)
{
    if (type == 0) {
        syslog(LOG_ERR, "%s:%d Bad parameter", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // May be null for an unknown type. WriteDest refuses that, so the uses of keys further down
    // are reached only with a real entry.
    const CopyKeys *keys = KeysOf(type);
    const char *value = pShare != nullptr ? pShare->szName : SZK_EMPTY_FOLDER_DEFAULT;
    if (!WriteDest(keys, value)) return -1;
    // With no destination there is no room to compare, so SIGUSR2 is sent at once.
    if (value[0] == '\0') {
        USBCopyNotify(SIGUSR2);
        return 0;
    }
    char dev[64] = {};
    // A disk is being set up: its size against the share's room picks the signal, and the camera
    // probe is skipped.
    if (tlibc::PlatformFileGetKeyValue(USBCOPY_APPLYING_FILE, keys->dev, dev, sizeof(dev), 0) > 0 && dev[0] != '\0') {
        const int sig = SignalForApplyingDisk(keys, pShare);
        if (sig != 0) USBCopyNotify(sig);
        return 0;
    }
    // A fixed command line: nothing of it comes from outside.
    int status = -1;
    TLIBCProcShellRun("/usr/terv/bin/tervusbcam --detect >/dev/null 2>&1", &status);
    if (status == -1) {
        syslog(LOG_DEBUG, "%s:%d camera probe did not run", TLIBC_SRC_FILE, __LINE__);
    }
    return 0;
}

// Gives 1 with the name copied, 0 when there is no such share, and -1 for any other failure, so
// callers must not treat 0 as an error.
int CheckUsbDefaultFolderExist(int type, char *szBuf, int cbBuf)
{
    if (type == 0 || szBuf == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameter", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    if (KeysOf(type) == nullptr) return -1;
    terv_share::SharePtr share = terv_share::ShareByName(SZK_USBCOPY_FOLDER_DEFAULT);
    if (!share) return TLIBCErrGet() == TLIBC_ERR_SHARE_NOT_FOUND ? 0 : -1;
    // The terminator needs a byte too: a name of 9 bytes fits a buffer of 10, not one of 9.
    if (cbBuf <= 0 || strlen(share->szName) >= static_cast<size_t>(cbBuf)) {
        syslog(LOG_ERR, "%s:%d Bad parameter", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    snprintf(szBuf, static_cast<size_t>(cbBuf), "%s", share->szName);
    return 1;
}

int USBCopySetUsbCopyFolderToDefault(int type)
{
    char name[492];
    const int exists = CheckUsbDefaultFolderExist(type, name, sizeof(name));
    if (exists < 0) {
        syslog(LOG_ERR, "%s:%d Failed to CheckUsbDefaultFolderExist", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    // Without the default share the empty default is stored instead, and that counts as success.
    if (exists == 0) {
        if (USBCopySetDestFolder(type, nullptr) != 0) {
            syslog(LOG_ERR, "%s:%d USBCopySetDestFolder(SZK_EMPTY_FOLDER_DEFAULT) fail", TLIBC_SRC_FILE, __LINE__);
            return -1;
        }
        return 0;
    }
    // The check above hands back only the name, so the record is fetched again and may be gone by
    // now.
    terv_share::SharePtr share = terv_share::ShareByName(name);
    if (!share) {
        syslog(LOG_ERR, "%s:%d Failed to get share naming: %s", TLIBC_SRC_FILE, __LINE__, name);
        return -1;
    }
    if (USBCopySetDestFolder(type, share.get()) != 0) {
        syslog(LOG_ERR, "%s:%d USBCopySetDestFolder(SZK_USBCOPY_FOLDER_DEFAULT) fail", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    return 0;
}

// Reading can also write: a missing destination, or one whose share cannot be fetched, is replaced
// by the default and then read back.
int USBCopyGetDestFolder(int type, char *szBuf, int cbBuf)
{
    if (type == 0 || szBuf == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    const int got = USBCopyDestFolderRead(type, szBuf, cbBuf);
    if (got < 0) {
        syslog(LOG_ERR, "%s:%d Failed to get destination folder of USB device copy", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    if (got > 0) {
        // A stored empty value is a valid answer and is not replaced by the default.
        if (szBuf[0] == '\0') return 0;
        if (terv_share::ShareByName(szBuf)) return 0;
    }
    if (USBCopySetUsbCopyFolderToDefault(type) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to set destination folder of USB device copy", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    const int again = USBCopyDestFolderRead(type, szBuf, cbBuf);
    if (again < 0) return -1;
    // Nothing was read, so the buffer is ended here and the caller does not see the stale name
    // from the first read.
    if (again == 0 && cbBuf > 0) szBuf[0] = '\0';
    return 0;
}

// Gives 1 when the destination was changed, 0 when the deleted share was not the current one, and
// -1 on failure.
int USBCopyResetShareFolder(int type, const char *szDeleted, const char *szCurrent)
{
    if (type == 0 || szDeleted == nullptr || szCurrent == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameter", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    if (KeysOf(type) == nullptr) return -1;
    if (strcmp(szDeleted, szCurrent) != 0) return 0;
    // The default share is itself the one deleted, so it cannot be the fallback and the empty
    // default is stored directly.
    if (strcmp(szDeleted, SZK_USBCOPY_FOLDER_DEFAULT) == 0) {
        if (USBCopySetDestFolder(type, nullptr) != 0) {
            syslog(LOG_ERR, "%s:%d USBCopySetDestFolder(SZK_EMPTY_FOLDER_DEFAULT) fail", TLIBC_SRC_FILE, __LINE__);
            return -1;
        }
        return 1;
    }
    return USBCopySetUsbCopyFolderToDefault(type) == 0 ? 1 : -1;
}
