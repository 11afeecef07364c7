// Migration steps that move or change a few settings keys, or remove a file the new build no longer uses.
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>

#include "step_support.h"
#include "tlibc_err.h"
#include "tlibc_file_key_value.h"
#include "tlibc_file_util.h"
#include "tlibc_line_reader.h"
#include "tlibc_path_beneath.h"
#include "tlibc_raii.h"
#include "tlibc_proc.h"
#include "tlibc_raii.h"
#include "tlibc_szhash.h"
#include "updt_settings_key_steps.h"

namespace {

constexpr const char *kInfo = TLIBC_INFO_FILE;
constexpr const char *kDefaultInfo = TLIBC_INFO_DEFAULTS_FILE;

// Removes a file the new build no longer uses; one already gone is fine.
int UnlinkObsolete(const char *path)
{
    if (unlink(path) == 0 || errno == ENOENT) return 0;
    return -1;
}

// "Failed to get|add|remove KEY in /etc/tervinfo.conf." and the error
// state; the two time-switch renames differ only in the blank before it.
void LogInfoKeyFailure(const char *what, const char *key, const char *sep)
{
    syslog(LOG_ERR, "%s:%d Failed to %s %s in /etc/tervinfo.conf.%s" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, what,
           key, sep, TLIBC_ERR_ARGS);
}

// Gives the live settings' key `from` the new name `to`. A missing file or
// key is only logged (0); settings that cannot be read fail the step (-1),
// as nothing was moved. The old key stays when the new one cannot be
// written, so that the setting is not lost.
int MoveInfoKey(const char *from, const char *to, const char *sep)
{
    char value[32] = "";
    const int got = TLIBCFileGetKeyValue(kInfo, from, value, sizeof value, 0);
    if (got <= 0) {
        const bool unread = got < 0 && UPDTStepReadFailed();
        LogInfoKeyFailure("get", from, sep);
        return unread ? -1 : 0;
    }
    if (TLIBCFileSetKeyValue(kInfo, to, value, TLIBC_INFO_LINE_FORMAT) < 0) {
        LogInfoKeyFailure("add", to, sep);
        return -1;
    }
    if (TLIBCFileRemoveKey(kInfo, from) < 0) {
        LogInfoKeyFailure("remove", from, sep);
        return -1;
    }
    return 0;
}

}  // namespace

int MigrateNop(void)
{
    return 0;
}

int MigrateTruncateDpkgStatus(void)
{
    constexpr const char *kStatus = "/var/lib/dpkg/status";
    int fd = open(kStatus, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        syslog(LOG_ERR, "%s:%d Failed to truncate the file [%s] [%m]", TLIBC_SRC_FILE, __LINE__, kStatus);
        return -1;
    }
    close(fd);
    return 0;
}

int MigrateSataDeepSleepKeys(void)
{
    char value[8] = "";
    // Only a model whose defaults lack the key loses it; a failed read keeps it too.
    if (TLIBCFileGetKeyValue(kDefaultInfo, "sata_deep_sleep_en", value, sizeof value, 0) != 0) return 0;
    if (TLIBCFileRemoveKey(kInfo, "sata_deep_sleep_en") < 0) {
        syslog(LOG_ERR, "%s:%d Failed to TLIBCFiIleRemoveKey: %s", TLIBC_SRC_FILE, __LINE__, "sata_deep_sleep_en");
    }
    if (TLIBCFileRemoveKey(kInfo, "satadeepsleeptimer") < 0) {
        syslog(LOG_ERR, "%s:%d Failed to TLIBCFileRemoveKey: %s", TLIBC_SRC_FILE, __LINE__, "satadeepsleeptimer");
    }
    return 0;
}

int MigrateCheckInfoMaxLanPort(void)
{
    constexpr const char *kStep = "MigrateCheckInfoMaxLanPort";
    char value[32] = "";
    int result = 0;
    if (TLIBCFileGetKeyValue(kDefaultInfo, "maxlanport", value, sizeof value, 0) <= 0) {
        syslog(LOG_ERR, "%s:%d [%s] failed to get maxlanport from /etc.defaults/tervinfo.conf errno=" TLIBC_ERR_FMT,
               TLIBC_SRC_FILE, __LINE__, kStep, TLIBC_ERR_ARGS);
        result = -1;
    } else if (TLIBCFileSetKeyValue(kInfo, "maxlanport", value, TLIBC_INFO_LINE_FORMAT) < 0) {
        syslog(LOG_ERR, "%s:%d [%s] failed to set maxlanport(%s) into /etc/tervinfo.conf errno=" TLIBC_ERR_FMT,
               TLIBC_SRC_FILE, __LINE__, kStep, value, TLIBC_ERR_ARGS);
        result = -1;
    }
    syslog(LOG_ERR, "%s:%d [%s] %s !", TLIBC_SRC_FILE, __LINE__, kStep, result == 0 ? "Success" : "Failed");
    return result;
}

int MigrateSetConfigureToNo(void)
{
    constexpr const char *kStep = "MigrateSetConfigureToNo";
    // An installation from the web or a group update has already set the system up.
    if (TLIBCFileIsRegular("/.WEBINST_OK") || TLIBCFileIsRegular("/.GRINST_OK")) return 0;
    if (TLIBCINFOSetKeyValue("configured", "no") < 0) {
        syslog(LOG_ERR, "%s:%d [%s] Failed to set 'configured' of /etc/tervinfo.conf to no", TLIBC_SRC_FILE,
               __LINE__, kStep);
        return -1;
    }
    syslog(LOG_ERR, "%s:%d [%s] Success to set 'configured' of /etc/tervinfo.conf to no", TLIBC_SRC_FILE, __LINE__,
           kStep);
    return 0;
}

int UpdateUnlinkManUtil(void)
{
    constexpr const char *kPath = "/usr/terv/etc/manutil.conf";
    int result = UnlinkObsolete(kPath);
    if (result < 0) syslog(LOG_ERR, "%s:%d Failed to update [%s], errno=%m", TLIBC_SRC_FILE, __LINE__, kPath);
    syslog(LOG_ERR, "%s:%d %s, err: %d", TLIBC_SRC_FILE, __LINE__, "UpdateUnlinkManUtil", result);
    return result;
}

int UpdateUnlinkOldPHPConf(void)
{
    int result = UnlinkObsolete("/usr/terv/etc/php.ini");
    if (result < 0) syslog(LOG_ERR, "%s:%d Failed to remove /usr/terv/etc/php.ini, errno=(%m)", TLIBC_SRC_FILE, __LINE__);
    syslog(LOG_ERR, "%s:%d %s, err: %d", TLIBC_SRC_FILE, __LINE__, "UpdateUnlinkOldPHPConf", result);
    return result;
}

int UpdateNtpToNtpd(void)
{
    int result = MoveInfoKey("run_ntpdate", "run_ntpd", "");
    syslog(LOG_ERR, "%s:%d updater: %s, err=%d", TLIBC_SRC_FILE, __LINE__, "UpdateNtpToNtpd", result);
    return result;
}

int UpdateNtpClientServerKeys(void)
{
    int result = MoveInfoKey("run_ntpd", "run_ntp_client", " ");
    // The server switch is new: it starts off whatever the old settings held.
    if (TLIBCFileSetKeyValue(kInfo, "run_ntp_server", "no", TLIBC_INFO_LINE_FORMAT) < 0) {
        LogInfoKeyFailure("add", "run_ntp_server", " ");
        return -1;
    }
    return result;
}

int UpdateWarningPercentKeys(void)
{
    // The rotation runs on the values in memory and reaches the file in one
    // rewrite: a cut leaves the old values or the rotated ones.
    std::map<std::string, std::string> set;
    std::string firstSet;  // named when the write fails, as the first write would be
    auto get = [&](const char *key, std::string *value) {
        char buf[32] = "";
        if (auto it = set.find(key); it != set.end()) {
            *value = it->second;
            return true;
        }
        if (TLIBCFileGetKeyValue(kInfo, key, buf, sizeof buf, 0) > 0) {
            *value = buf;
            return true;
        }
        syslog(LOG_ERR, "%s:%d Failed to get key %s from file %s.", TLIBC_SRC_FILE, __LINE__, key, kInfo);
        return false;
    };
    auto put = [&](const char *key, const std::string &value) {
        if (firstSet.empty()) firstSet = key;
        set[key] = value;
        return true;
    };

    // The same rotation for the disk and the partition keys; each stops at
    // its first failure and keeps the writes already done.
    struct Keys {
        const char *usb;
        const char *sdcard;
        const char *esata;
    };
    constexpr Keys kRotations[] = {
        {"usb_disk_warning_percent", "sdcard_warning_percent", "esata_disk_warning_percent"},
        {"usb_partition_warning_percent", "sdcard_partition_warning_percent", "esata_partition_warning_percent"},
    };
    auto rotate = [&]() {
        std::string a, b;
        for (const auto &k : kRotations) {
            if (!get(k.usb, &a) || !get(k.sdcard, &b) || !put(k.usb, b)) return false;
            if (!get(k.esata, &b) || !put(k.sdcard, b) || !put(k.esata, a)) return false;
        }
        return true;
    };
    const bool rotated = rotate();
    if (set.empty()) return -1;
    tlibc::SzHash values(TLIBCSzHashAlloc(1024));
    bool ready = values.p != nullptr;
    for (const auto &[key, value] : set) ready = ready && TLIBCSzHashSetValue(&values.p, key.c_str(), value.c_str()) >= 0;
    if (!ready || TLIBCFileSetKeys(kInfo, values.p, nullptr, TLIBC_INFO_LINE_FORMAT) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to Set key %s to file %s.", TLIBC_SRC_FILE, __LINE__, firstSet.c_str(), kInfo);
        return -1;
    }
    return rotated ? 0 : -1;
}

int UpdateNfsV4Enable(void)
{
    constexpr const char *kNfsConf = "/etc/nfs/terv_nfs_conf";
    constexpr const char *kKey = "nfsv4_enable";
    if (!TLIBCFileIsRegular(kNfsConf)) return 0;
    char value[4] = "";
    if (TLIBCFileGetKeyValue(kNfsConf, kKey, value, sizeof value, 0) != 0) return 0;
    // This file is written without quotes.
    if (TLIBCFileSetKeyValue(kNfsConf, kKey, "yes", "%s=%s\n") < 0) {
        syslog(LOG_ERR, "%s:%d TLIBCFileSetKeyValue fail szFile=[%s], szKey=[%s], terverr=[0x%04X]", TLIBC_SRC_FILE,
               __LINE__, kNfsConf, kKey, TLIBCErrGet());
    }
    return 0;
}

int UpdateProfileAndPreload(void)
{
    constexpr const char *kPreload = "/etc/ld.so.preload";
    constexpr const char *kDefaultProfile = "/etc.defaults/profile";
    constexpr const char *kProfile = "/etc/profile";
    constexpr const char *kAdminProfile = "/var/services/homes/admin/.profile";
    if (TLIBCProcExec("/bin/rm", "-f", kPreload, nullptr, nullptr) != 0) {
        syslog(LOG_ERR, "%s:%d Fail to remove [%s]", TLIBC_SRC_FILE, __LINE__, kPreload);
    }
    // cp gets the profile it was opened as, a regular file: a FIFO there
    // would hold it, and the boot, for ever.
    int result = 0;
    const tlibc::File profile = tlibc::OpenToRead(kDefaultProfile);
    if (!profile && errno == EINVAL) {
        syslog(LOG_ERR, "%s:%d %s is not a regular file", TLIBC_SRC_FILE, __LINE__, kDefaultProfile);
        result = -1;
    } else {
        // A copy of the descriptor that cp inherits.
        const tlibc::Fd held(profile ? fcntl(fileno(profile.get()), F_DUPFD, 3) : -1);
        if (held.get() < 0 ||
            TLIBCProcExec("/bin/cp", "-f", tlibc::FdPath(held.get()).c_str(), kProfile, nullptr) != 0) {
            syslog(LOG_ERR, "%s:%d Fail to cp [%s] to [%s]", TLIBC_SRC_FILE, __LINE__, kDefaultProfile, kProfile);
        }
    }
    if (TLIBCProcExec("/bin/rm", "-f", kAdminProfile, nullptr, nullptr) != 0) {
        syslog(LOG_ERR, "%s:%d Fail to remove [%s]", TLIBC_SRC_FILE, __LINE__, kAdminProfile);
    }
    return result;
}
