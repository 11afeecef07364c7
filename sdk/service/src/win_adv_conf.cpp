// The advanced file service settings read and written, and the logical interfaces among names.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "terv_domain.h"
#include "terv_net.h"
#include "tlibc_check.h"
#include "tlibc_file_section.h"
#include "tlibc_file_util.h"
#include "tlibc_raii.h"
#include "tlibc_szhash.h"
#include "tlibc_szlist.h"

namespace {

// The literals join at compile time, so the temporary file lies beside the settings file and can
// be renamed over it within one file system.
constexpr const char kAdvConfTmp[] = TERV_SMBINFO_CONF ".tmp";
constexpr const char kAdvLineFormat[] = "    %s=%s\n";

const char *YesNo(int flag)
{
    return flag ? "yes" : "no";
}

// The interface list with the names of no logical interface left out.
bool RegisterNicValue(const char *names, std::string *value)
{
    // Cleared first, so an empty list of names succeeds with an empty value.
    value->clear();
    if (names[0] == '\0') return true;
    tlibc::SzList list(TLIBCSzListAlloc(1024));
    // The order matters: the names are split into the list, then the check narrows that same list
    // in place, and the loop below joins what is left. With only eth0 a logical interface,
    // "eth0,foo" becomes "eth0".
    if (list.p == nullptr || TLIBCStrSep(names, ",", &list.p) < 0 || TERVWinCheckNIC(list.p) < 0) return false;
    for (int i = 0; i < list.p->nItem; ++i) {
        const char *name = TLIBCSzListGet(list.p, i);
        if (name == nullptr) continue;
        if (!value->empty()) *value += ",";
        *value += name;
    }
    return true;
}

}  // namespace

// Everything is zeroed first, so a setting missing from the "global" section reads as 0 or an
// empty string. When the section gives nothing, the call still succeeds and all fields stay zero,
// winbindExpandGroups included; its default of 1 applies only once a section was read.
int TERVWinGetAdvConf(TERV_WIN_ADV_CONF *pConf)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != pConf)) return -1;
    memset(pConf, 0, sizeof *pConf);
    tlibc::SzHash global(TLIBCSzHashAlloc(1024));
    if (global.p == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    // A file not there yet holds no settings.
    if (TLIBCFileGetSection(TERV_SMBINFO_CONF, "global", &global.p) <= 0) {
        // Running out of memory is the one failure reported; any other leaves the zeroed settings
        // as the answer.
        return TLIBCErrGet() == TLIBC_ERR_OUT_OF_MEMORY ? -1 : 0;
    }
    auto value = [&](const char *key) { return TLIBCSzHashGetValue(global.p, key); };
    // Only the exact text "yes" counts as set; "Yes", "true", "1" and a missing key all give 0.
    auto flag = [&](const char *key) {
        const char *v = value(key);
        return v != nullptr && strcmp(v, "yes") == 0 ? 1 : 0;
    };
    pConf->followSymlinks = flag("follow symlinks");
    pConf->wideLinks = flag("wide links");
    pConf->msdfsRoot = flag("msdfs root");
    pConf->enableVetoFiles = flag("enable veto files");
    pConf->serverSigning = flag("server signing");
    pConf->nt4Enum = flag("enable nt4 enum");
    pConf->resetOnZeroVC = flag("reset on zero vc");
    pConf->advancedDomainOption = flag("advanced_domain_option");
    const char *vfs = value("vfs objects");
    // The whole value must be "dirsort"; a list naming further modules gives 0.
    pConf->dirSort = vfs != nullptr && strcmp(vfs, "dirsort") == 0 ? 1 : 0;
    if (const char *level = value("log level")) pConf->logLevel = atoi(level);
    if (const char *veto = value("veto files")) snprintf(pConf->szVetoFiles, sizeof pConf->szVetoFiles, "%s", veto);
    if (const char *nic = value("register nic")) {
        snprintf(pConf->szRegisterNIC, sizeof pConf->szRegisterNIC, "%s", nic);
    }
    const char *expand = value("winbind expand groups");
    char *end = nullptr;
    long depth = expand != nullptr ? strtol(expand, &end, 10) : 0;
    // end equal to expand means that no number was read. "5" gives 5 and "12x" gives 12, while
    // "0", "100" and "abc" give 1.
    pConf->winbindExpandGroups = expand != nullptr && end != expand && depth >= 1 && depth <= 99 ? static_cast<int>(depth) : 1;
    return 0;
}

// Reads the whole "global" section, changes only the keys of the chosen groups and writes the
// section back, so keys of a group not chosen keep their stored values.
int TERVWinSetAdvConf(TERV_WIN_ADV_CONF conf, int groups)
{
    if (groups != TERV_WIN_ADV_FILE_SERVICE && groups != TERV_WIN_ADV_DOMAIN && groups != TERV_WIN_ADV_ALL) return -1;
    tlibc::SzHash global(TLIBCSzHashAlloc(1024));
    if (global.p == nullptr || TLIBCFileGetSection(TERV_SMBINFO_CONF, "global", &global.p) < 0) return -1;
    // conf is passed by value, so these zeros go into a local copy. They bound both arrays, which
    // are read as C strings below.
    conf.szVetoFiles[sizeof conf.szVetoFiles - 1] = '\0';
    conf.szRegisterNIC[sizeof conf.szRegisterNIC - 1] = '\0';

    bool ok = true;
    // The first failure sticks: later calls do nothing, and the check of ok below returns before a
    // file is opened.
    auto set = [&](const char *key, const std::string &v) {
        ok = ok && TLIBCSzHashSetValue(&global.p, key, v.c_str()) >= 0;
    };
    if (groups & TERV_WIN_ADV_DOMAIN) {
        set("enable nt4 enum", YesNo(conf.nt4Enum));
        set("server signing", YesNo(conf.serverSigning));
        set("advanced_domain_option", YesNo(conf.advancedDomainOption));
        std::string nics;
        ok = ok && RegisterNicValue(conf.szRegisterNIC, &nics);
        set("register nic", nics);
        set("winbind expand groups", std::to_string(conf.winbindExpandGroups));
    }
    // Samba may ignore "wide links" while its Unix extensions are on unless "allow insecure
    // widelinks" is set too, so both keys follow wideLinks.
    if (groups & TERV_WIN_ADV_FILE_SERVICE) {
        set("follow symlinks", YesNo(conf.followSymlinks));
        set("wide links", YesNo(conf.wideLinks));
        set("allow insecure widelinks", YesNo(conf.wideLinks));
        set("msdfs root", YesNo(conf.msdfsRoot));
        set("vfs objects", conf.dirSort ? "dirsort" : "");
        set("enable veto files", YesNo(conf.enableVetoFiles));
        set("reset on zero vc", YesNo(conf.resetOnZeroVC));
        set("log level", std::to_string(conf.logLevel));
        set("veto files", conf.szVetoFiles);
    }
    if (!ok) {
        TLIBC_ERR_SET(TLIBC_ERR_EXEC_FAILED);
        return -1;
    }

    tlibc::File fp(fopen(kAdvConfTmp, "w"));
    if (!fp) {
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return -1;
    }
    // release() gives up ownership so that the file is closed once and the result of fclose is
    // seen. If an earlier step fails, release() is not reached and fp still owns the file.
    if (TLIBCSzHashToFile(fp.get(), "global", global.p, kAdvLineFormat) < 0 || fflush(fp.get()) != 0 ||
        fclose(fp.release()) != 0) {
        TLIBCFileUnlink(kAdvConfTmp);
        TLIBC_ERR_SET(TLIBC_ERR_WRITE_FAILED);
        return -1;
    }
    // The settings file is first touched here, after the new text was written and closed without
    // error; every earlier failure leaves it as it was.
    if (TLIBCFileRename(kAdvConfTmp, TERV_SMBINFO_CONF) != 0) {
        TLIBCFileUnlink(kAdvConfTmp);
        TLIBC_ERR_SET(TLIBC_ERR_RENAME_FAILED);
        return -1;
    }
    return 0;
}

// Narrows the caller's list in place to the names that are also logical interfaces and returns how
// many remain. 0 is therefore a valid result, and only a negative one is a failure.
int TERVWinCheckNIC(TLIB_SZLIST *pList)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != pList)) return -1;
    TERV_NET_IF_INFO info[32] = {};
    const int n = TLIBNetGetInterfaceInfo(info, 32, TERV_NET_IF_LOGICAL);
    if (n < 0) return -1;
    tlibc::SzList names(TLIBCSzListAlloc(1024));
    if (names.p == nullptr) return -1;
    for (int i = 0; i < n; ++i) {
        if (TLIBCSzListPush(&names.p, info[i].name) < 0) return -1;
    }
    if (TLIBCSzListAnd(pList, names.p, 0) == nullptr) return -1;
    return pList->nItem;
}
