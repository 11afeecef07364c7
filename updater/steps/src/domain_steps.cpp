#include <syslog.h>

#include <cstdio>
#include <cstdlib>

#include "step_support.h"
#include "terv_domain.h"
#include "terv_net_config.h"
#include "terv_nsswitch.h"
#include "tlibc_file_key_value.h"
#include "tlibc_raii.h"
#include "tlibc_szlist.h"
#include "updt_domain_steps.h"

namespace {

const char kInfo[] = TLIBC_INFO_FILE;

}  // namespace

int UPDTIsSupportDomain(void)
{
    return TLIBCFileCheckKeyValue(TLIBC_INFO_DEFAULTS_FILE, "supportdomain", "yes", 0) == 1 ? 1 : 0;
}

int UPDTIsDomainEnabled(void)
{
    char name[1024] = "";
    int joined = 0;
    if (WINIQuery1(name, sizeof name, &joined, nullptr) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to WINIQuery1.[0x%04X %s:%d]", TLIBC_SRC_FILE, __LINE__, UPDT_STEP_ERR_ARGS);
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

    const int before = names.p->nItem;
    const int left = TERVWinCheckNIC(names.p);
    if (left < 0) return -1;
    if (left == before) return 0;

    if (left == 0) {
        conf.szRegisterNIC[0] = '\0';
    } else {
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
    TLIBCFileRemoveKey(kInfo, "domain_dns");
    return result;
}

int UpdateNsswitchConf(void)
{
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
