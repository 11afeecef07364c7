// Migration steps of the directory membership: the file service's interfaces, domain DNS, nsswitch.
#include <syslog.h>

#include <cstdio>
#include <cstdlib>

#include "step_support.h"
#include "terv_domain.h"
#include "terv_net_config.h"
#include "terv_nsswitch.h"
#include "tlibc_file_key_value.h"
#include "tlibc_file_lock.h"
#include "tlibc_raii.h"
#include "tlibc_szlist.h"
#include "updt_domain_steps.h"

namespace {

// Carries the directory membership settings over an update: it prunes the interface names
// registered with the file service, applies a stored domain DNS server, sets the nsswitch sources
// and leaves a domain the defaults no longer support. The steps are independent and meet only in
// the settings file named here, where two of them also write. Two small predicates, one on the
// defaults file and one on the live join state, decide whether the domain is left.
const char kInfo[] = TLIBC_INFO_FILE;

}  // namespace

int UPDTIsSupportDomain(void)
{
    // Any result but 1 reads as unsupported, which is the answer that lets MigrateCheckDomainConf
    // go on to the leave.
    return TLIBCFileCheckKeyValue(TLIBC_INFO_DEFAULTS_FILE, "supportdomain", "yes", 0) == 1 ? 1 : 0;
}

int UPDTIsDomainEnabled(void)
{
    char name[1024] = "";
    int joined = 0;
    // A failed query counts as not joined, so MigrateCheckDomainConf skips the leave when the
    // state is unknown.
    if (WINIQuery1(name, sizeof name, &joined, nullptr) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to WINIQuery1." TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
        return 0;
    }
    return joined ? 1 : 0;
}

int MigrateCheckWinsAdvConf(void)
{
    tlibc::SzList names(TLIBCSzListAlloc(1024));
    int cbJoined = 100;
    tlibc::HeapPtr<char> joined(static_cast<char *>(malloc(cbJoined)));
    if (names.p == nullptr || joined == nullptr) return -1;

    TERV_WIN_ADV_CONF conf;
    if (TERVWinGetAdvConf(&conf) != 0) return -1;
    if (conf.szRegisterNIC[0] == '\0') return 0;
    if (TLIBCStrSep(conf.szRegisterNIC, ",", &names.p) < 0) return -1;

    // The check works on the list in place, so the count is taken first. With three names and one
    // dropped, 3 against 2 leads to a rewrite; 3 against 3 writes nothing.
    const int before = names.p->nItem;
    const int left = TERVWinCheckNIC(names.p);
    if (left < 0) return -1;
    if (left == before) return 0;

    if (left == 0) {
        conf.szRegisterNIC[0] = '\0';
    } else {
        // The join takes the buffer by address and may hand back another one, so the owner lets go
        // for the call and then adopts whatever came back. This happens before the length test, so
        // the failure path frees it too.
        char *buf = joined.release();
        const int len = TLIBCSzListJoin(names.p, ",", &buf, &cbJoined);
        joined.reset(buf);
        if (len < 0) return -1;
        snprintf(conf.szRegisterNIC, sizeof conf.szRegisterNIC, "%s", buf);
    }
    return TERVWinSetAdvConf(conf, TERV_WIN_ADV_DOMAIN) == 0 ? 0 : -1;
}

int UpdateDomainDNS(void)
{
    // Room for the longest IPv6 text.
    char server[46] = "";
    const int read = TLIBCFileGetKeyValue(kInfo, "domain_dns", server, sizeof server, 0);
    int result = 0;
    if (read > 0) {
        result = TERVNetDNSSet(server);
    } else if (read < 0 && TLIBCErrGet() == TLIBC_ERR_BUFFER_TOO_SMALL) {
        // Longer than any address: it is none.
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        result = -1;
    }
    // The key goes whatever the outcome, so a refused server is not tried again from it.
    TLIBCFileRemoveKey(kInfo, "domain_dns");
    return result;
}

int UpdateNsswitchConf(void)
{
    // LDAP takes precedence: once it is bound, winbind is not set even if "domainjoined" is also
    // yes.
    if (UPDTStepKeyIsYes(kInfo, "ldapbinded")) {
        if (TERVLDAPNSSwitchSet(1) != 0) {
            syslog(LOG_ERR, "%s:%d Failed to set ldap to [%s]", TLIBC_SRC_FILE, __LINE__, TERV_NSSWITCH_FILE);
            return -1;
        }
        return 0;
    }
    if (UPDTStepKeyIsYes(kInfo, "domainjoined") && TERVWinNSSwitchSet(1) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to set winbind to [%s]", TLIBC_SRC_FILE, __LINE__, TERV_NSSWITCH_FILE);
        return -1;
    }
    return 0;
}

int MigrateCheckDomainConf(void)
{
    const char kStep[] = "MigrateCheckDomainConf";
    if (UPDTIsSupportDomain() == 1 || UPDTIsDomainEnabled() == 0) {
        syslog(LOG_ERR, "%s:%d [%s] Skip removing domain config (is_support: %d, is_enabled: %d)", TLIBC_SRC_FILE,
               __LINE__, kStep, UPDTIsSupportDomain(), UPDTIsDomainEnabled());
        return 0;
    }
    // Back to the workgroup; the leave refuses null texts, so the account
    // it needs none of is given as empty ones.
    char workgroup[] = "WorkGroup";
    char user[] = "";
    char password[] = "";
    TERV_WIN_JOIN_INFO leave{};
    leave.type = 0;
    leave.keepService = 1;
    leave.szDomain = workgroup;
    leave.szUser = user;
    leave.szPassword = password;
    if (TERVWinJoin1(&leave) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to clear domain info, errno=" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
               TLIBC_ERR_ARGS);
        syslog(LOG_ERR, "%s:%d [%s] %s to removing config of domain", TLIBC_SRC_FILE, __LINE__, kStep, "Failed");
        return -1;
    }
    // A failure here is only logged, since the leave itself is already done.
    if (TERVWinDomainJoinedSet(0) != 0) {
        syslog(LOG_ERR, "%s:%d set domain config fail, errno=" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
               TLIBC_ERR_ARGS);
    }
    // The service has left: a busy settings file only keeps the user-home key.
    if (TLIBCFileLock(TLIBC_LOCK_TERVINFO | TLIBC_LOCK_EXCLUSIVE_NB, 5) == 0) {
        TLIBCFileSetKeyValue(kInfo, "enableduserhome", "no", TLIBC_INFO_LINE_FORMAT);
        TLIBCFileUnlock(TLIBC_LOCK_TERVINFO);
    }
    syslog(LOG_ERR, "%s:%d [%s] %s to removing config of domain", TLIBC_SRC_FILE, __LINE__, kStep, "Success");
    return 0;
}
