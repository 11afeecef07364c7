// Migration step of the backup settings: share lists become folder lists.
#include <syslog.h>

#include <string>

#include "step_support.h"
#include "tlibc_file_section.h"
#include "tlibc_file_util.h"
#include "tlibc_raii.h"
#include "updt_backup_steps.h"

using tlibc::SzHash;
using tlibc::SzList;

namespace {

// The longest folder list the backup applications take.
constexpr size_t kMaxFolders = 4093;

// "a,b" becomes "/a:/b"; an empty share list an empty folder list.
bool SharesToFolders(const std::string &shares, std::string *folders)
{
    folders->clear();
    if (shares.empty()) return true;
    folders->push_back('/');
    for (char c : shares) {
        if (c == ',') {
            *folders += ":/";
        } else {
            *folders += c;
        }
    }
    return folders->size() <= kMaxFolders;
}

// One task's section; false when it has neither list or the result is too long.
bool ConvertSection(const char *szConfFile, const char *szSection, SzHash &hash)
{
    TLIBCSzHashClear(hash.p);
    if (TLIBCFileGetSection(szConfFile, szSection, &hash.p) < 0) return false;
    if (TLIBCSzHashGetValue(hash.p, "bkp_folders") == nullptr) {
        const char *shares = TLIBCSzHashGetValue(hash.p, "bkp_shares");
        if (shares == nullptr) return false;
        std::string folders;
        if (!SharesToFolders(shares, &folders)) return false;
        if (TLIBCSzHashSetValue(&hash.p, "bkp_folders", folders.c_str()) < 0) return false;
    }
    TLIBCSzHashRemoveKey(hash.p, "bkp_shares");
    return TLIBCFileSetSection(szConfFile, szSection, nullptr, hash.p, "\t%s=\"%s\"\n") >= 0;
}

}  // namespace

int UpdateBkpConfShareToFolder(const char *szConfFile)
{
    if (!TLIBCFileIsRegular(szConfFile)) return 0;
    SzHash hash(TLIBCSzHashAlloc(1024));
    SzList sections(TLIBCSzListAlloc(1024));
    if (hash.p == nullptr || sections.p == nullptr) {
        syslog(LOG_ERR, "%s:%d Out of memory", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    const int count = TLIBCFileEnumSection(szConfFile, &sections.p);
    bool ok = count >= 0;
    // Later sections stay as they are once one cannot be converted.
    for (int i = 0; ok && i < count; ++i) {
        const char *name = TLIBCSzListGet(sections.p, i);
        ok = name != nullptr && ConvertSection(szConfFile, name, hash);
    }
    if (!ok) {
        syslog(LOG_ERR, "%s:%d Fail to convert bkp_share to bkp_folder in %s", TLIBC_SRC_FILE, __LINE__, szConfFile);
        return -1;
    }
    return 0;
}

int UpdateBkpShareToFolder(void)
{
    if (UpdateBkpConfShareToFolder("/etc/tervlocalbkp.conf") < 0) {
        syslog(LOG_ERR, "%s:%d Failed to UpdateLocalBkpConf", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    if (UpdateBkpConfShareToFolder("/etc/tervnetbkp.conf") < 0) {
        syslog(LOG_ERR, "%s:%d Failed to UpdateNetBkpConf", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    if (UpdateBkpConfShareToFolder("/etc/tervnetbkps3.conf") < 0) {
        syslog(LOG_ERR, "%s:%d Failed to UpdateS3BkpConf", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    return 0;
}
