// Migration step of the LUN backup tasks: local destinations get their new kind.
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "step_support.h"
#include "terv_share_db.h"
#include "terv_share_record.h"
#include "terv_volume_path.h"
#include "tlibc_file_section.h"
#include "tlibc_file_util.h"
#include "tlibc_fixed_path.h"
#include "tlibc_proc.h"
#include "tlibc_raii.h"
#include "updt_backup_sched_steps.h"
#include "tlibc_tmp_names.h"

namespace {

constexpr char kLunConf[] = "/usr/terv/etc/lunbkp/lunbkptask.conf";
constexpr char kCopy[] = TLIBC_TMP_LUN_BKP_COPY;

using Share = tlibc::Owner<TERV_SHARE, TERVShareFree>;

// Where a local destination lies: "internal" or "external"; "" when the
// share's volume cannot be told (the section stays as it is).
std::string LocalDestType(const char *copy, const char *section)
{
    char path[4095] = "";
    if (TLIBCFileGetSectionValue(copy, section, "full_path", path, sizeof path) != 0) {
        syslog(LOG_ERR, "%s:%d failed to get path of section \"%s\"" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, section,
               TLIBC_ERR_ARGS);
        return "";
    }
    const char *slash = strchr(path, '/');
    if (slash == nullptr) {
        syslog(LOG_ERR, "%s:%d unable to get share name", TLIBC_SRC_FILE, __LINE__);
        return "";
    }
    const std::string shareName(path, static_cast<size_t>(slash - path));
    TERV_SHARE *raw = nullptr;
    if (TERVShareGet(shareName.c_str(), &raw) < 0) {
        syslog(LOG_ERR, "%s:%d failed to get share, assume share is external device" TLIBC_ERR_FMT, TLIBC_SRC_FILE,
               __LINE__, TLIBC_ERR_ARGS);
        return "external";
    }
    Share share(raw);
    VOLUME_PATH_INFO volume{};
    if (TERVVolumePathParse(share->szPath, &volume) < 0) {
        syslog(LOG_ERR, "%s:%d fail to parse volume infomation" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
               TLIBC_ERR_ARGS);
        return "";
    }
    return volume.type == VOL_TYPE_USB || volume.type == VOL_TYPE_SATA ? "external" : "internal";
}

void ConvertSection(const char *copy, const char *section)
{
    char flag[1024] = "";
    if (TLIBCFileGetSectionValue(copy, section, "dest_type", flag, sizeof flag) != 0) {
        syslog(LOG_ERR, "%s:%d failed to get the dest type of section \"%s\"" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
               section, TLIBC_ERR_ARGS);
        return;
    }
    std::string type;
    if (strcmp(flag, "1") == 0) {
        type = "network";
    } else if (strcmp(flag, "0") == 0) {
        type = LocalDestType(copy, section);
    } else {
        syslog(LOG_ERR, "%s:%d illegal value for dest_type", TLIBC_SRC_FILE, __LINE__);
    }
    if (type.empty()) return;
    if (TLIBCFileSetSectionValue(copy, section, "dest_type", type.c_str(), "\t%s=%s\n") != 0) {
        syslog(LOG_ERR, "%s:%d failed to set dest loc type" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
               TLIBC_ERR_ARGS);
    }
}

}  // namespace

int UpdateLunBkpConf(void)
{
    if (!TLIBCFileIsRegular(kLunConf)) return 0;
    // The copy has a private name beside the fixed one: everyone may write
    // in "/tmp", and "/bin/cp" and "/bin/mv" would write through a link
    // planted there and move it over the tasks. It takes the tasks file's
    // mode, which "/bin/mv" brings back. A copy cut short (a full /tmp) must
    // never replace the tasks.
    tlibc::PrivateFile copy(kCopy);
    struct stat st {};
    if (!copy.Made() || stat(kLunConf, &st) != 0 || fchmod(copy.Fd(), st.st_mode & 07777) != 0 ||
        TLIBCProcExec("/bin/cp", kLunConf, copy.Path(), nullptr, nullptr) != 0) {
        syslog(LOG_ERR, "%s:%d failed to copy LUN backup config file" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
               TLIBC_ERR_ARGS);
        return -1;
    }
    tlibc::SzList sections(TLIBCSzListAlloc(1024));
    if (sections.p == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        syslog(LOG_ERR, "%s:%d Failed to TLIBCSzListAlloc, errno=0X%X", TLIBC_SRC_FILE, __LINE__, TLIBCErrGet());
        return -1;
    }
    const int count = TLIBCFileEnumSection(copy.Path(), &sections.p);
    if (count <= 0) {
        syslog(LOG_ERR, "%s:%d failed to enum LUN backup task" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
               TLIBC_ERR_ARGS);
        return -1;
    }
    for (int i = 0; i < count; ++i) ConvertSection(copy.Path(), TLIBCSzListGet(sections.p, i));

    if (TLIBCProcExec("/bin/mv", copy.Path(), kLunConf, nullptr, nullptr) != 0) {
        syslog(LOG_ERR, "%s:%d failed to move LUN backup config file back" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
               TLIBC_ERR_ARGS);
        return -1;
    }
    copy.Keep();
    return 0;
}
