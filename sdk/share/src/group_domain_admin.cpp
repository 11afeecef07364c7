// The domain's administrator groups, through winbind or by their usual names, added to Samba's settings.
#include <syslog.h>

#include <cstring>
#include <string>

#include "terv_domain.h"
#include "terv_group.h"
#include "tlibc_check.h"
#include "tlibc_file_lock.h"
#include "tlibc_file_section.h"
#include "tlibc_file_util.h"
#include "tlibc_raii.h"
#include "tlibc_szhash.h"
#include "tlibc_tmp_names.h"

namespace {

constexpr char kSmbConf[] = "/usr/terv/etc/smb.conf";
constexpr char kSection[] = "global";
constexpr char kAdminUsers[] = "admin users";
constexpr size_t kValueLimit = 1030;

// One item of "admin users": the group's name in double quotes after the
// "@", so that Samba reads a name with blanks as one item, and so that the
// quotes stay when [global] is read and written again (the section reader
// drops only a pair that encloses the whole value). "" for a name that holds
// the "," or double quote that would end it early, or a line break.
std::string AdminItem(const std::string &group)
{
    if (group.find_first_of(",\"\r\n") != std::string::npos) return "";
    return "@\"" + group + "\"";
}

// The administrator group named by the domain's well-known RID as an item
// of "admin users", "" when it cannot be looked up or is no item.
std::string DomainGroupItem(const char *sid, const char *rid)
{
    const std::string groupSid = std::string(sid) + "-" + rid;
    char name[512];
    if (TERVDomainNameGetBySid(groupSid.c_str(), name, sizeof(name)) != 0) {
        syslog(LOG_DEBUG, "%s:%d TERVDomainNameGetBySid(%s) fail", TLIBC_SRC_FILE, __LINE__, groupSid.c_str());
        return "";
    }
    const std::string item = AdminItem(name);
    if (item.empty()) {
        syslog(LOG_ERR, "%s:%d group name of %s holds a ',' or a quote", TLIBC_SRC_FILE, __LINE__, groupSid.c_str());
    }
    return item;
}

// The administrator groups through winbind: "" when they cannot be had.
std::string AdminGroupsFromWinbind()
{
    char sid[1024];
    if (TERVWinDomSidGet(sid, sizeof(sid)) != 1) {
        syslog(LOG_DEBUG, "%s:%d Fail to get domain sid" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
        return "";
    }
    std::string value = DomainGroupItem(sid, "512");
    const std::string enterprise = DomainGroupItem(sid, "519");
    if (!enterprise.empty()) value += (value.empty() ? "" : ",") + enterprise;
    if (value.size() + 1 > kValueLimit) {
        TLIBC_ERR_SET(TLIBC_ERR_BUFFER_TOO_SMALL);
        return "";
    }
    return value;
}

// The domain's administrator groups; without winbind (or its answers) the
// names that every domain gives them, under the workgroup.
int TERVGroupGetDefaultDomainAdminGroup(const TLIB_SZHASH *pGlobal, std::string *value)
{
    const char *workgroup = TLIBCSzHashGetValue(pGlobal, "workgroup");
    if (workgroup == nullptr) {
        syslog(LOG_ERR, "%s:%d TLIBCSzHashGetValue(workgroup) fail" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
               TLIBC_ERR_ARGS);
        return -1;
    }
    if (TLIBCFileIsRegular("/var/run/winbindd.pid")) {
        *value = AdminGroupsFromWinbind();
        if (!value->empty()) return 0;
    }
    syslog(LOG_ERR, "%s:%d Setting admin users fail! force add @%s\\%s,@%s\\%s", TLIBC_SRC_FILE, __LINE__, workgroup,
           "Enterprise Admins", workgroup, "Domain Admins");
    const std::string enterprise = AdminItem(std::string(workgroup) + "\\Enterprise Admins");
    const std::string admins = AdminItem(std::string(workgroup) + "\\Domain Admins");
    if (enterprise.empty() || admins.empty()) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // Twice the workgroup's length and 40 bytes, the terminator included.
    if (enterprise.size() + 1 + admins.size() + 1 > kValueLimit) {
        TLIBC_ERR_SET(TLIBC_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    *value = enterprise + "," + admins;
    return 0;
}

}  // namespace

int TERVGroupAddDomainAdminGrp()
{
    tlibc::SzHash global(TLIBCSzHashAlloc(1024));
    if (global.p == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to alloc hash, (%m)" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
        return -1;
    }
    // Held from the read to the rewrite, so that no other writer's change
    // to the section is lost; as the domain settings writer holds it.
    tlibc::NamedLock lock(TLIBC_LOCK_SMB | TLIBC_LOCK_EXCLUSIVE_NB, 10);
    if (!lock.held()) {
        TLIBC_ERR_SET(TLIBC_ERR_LOCK_FAILED);
        syslog(LOG_ERR, "%s:%d Fail to lock %s" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_TMP_LOCK_DIR "/lock_smb",
               TLIBC_ERR_ARGS);
        return -1;
    }
    if (TLIBCFileGetSection(kSmbConf, kSection, &global.p) <= 0) {
        syslog(LOG_ERR, "%s:%d TLIBCFileGetSection(%s, %s) fail (%m)" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
               kSmbConf, kSection, TLIBC_ERR_ARGS);
        return -1;
    }
    const char *security = TLIBCSzHashGetValue(global.p, "security");
    if (security == nullptr) {
        syslog(LOG_ERR, "%s:%d TLIBCSzHashGetValue(security) fail" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
               TLIBC_ERR_ARGS);
        return -1;
    }
    std::string value;
    if ((strcmp(security, "ads") == 0 || strcmp(security, "domain") == 0) &&
        TERVGroupGetDefaultDomainAdminGroup(global.p, &value) != 0) {
        syslog(LOG_ERR, "%s:%d TERVGroupGetDefaultDomainAdminGroup fail" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
               TLIBC_ERR_ARGS);
        return -1;
    }
    if (TLIBCSzHashSetValue(&global.p, kAdminUsers, value.c_str()) < 0) {
        syslog(LOG_ERR, "%s:%d Fail to TLIBCSzHashSetValue(%s) for %s section in %s" TLIBC_ERR_FMT, TLIBC_SRC_FILE,
               __LINE__, kAdminUsers, kSection, kSmbConf, TLIBC_ERR_ARGS);
        return -1;
    }
    if (TLIBCFileSetSection(kSmbConf, kSection, nullptr, global.p, "\t%s=%s\n") != 1) {
        syslog(LOG_ERR, "%s:%d Fail to TLIBCFileSetSection(%s, %s) for adding 'admin users'" TLIBC_ERR_FMT,
               TLIBC_SRC_FILE, __LINE__, kSmbConf, kSection, TLIBC_ERR_ARGS);
        return -1;
    }
    return 0;
}
