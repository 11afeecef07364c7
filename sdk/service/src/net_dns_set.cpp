// The static resolver list: the name servers of "/etc/resolv.conf" and the DNS mode setting.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "terv_net_config.h"
#include "tlibc_check.h"
#include "tlibc_file_key_value.h"
#include "tlibc_file_rewrite.h"
#include "tlibc_raii.h"

namespace {

// Checks name server addresses, writes them to a file of their own and switches the DNS mode to
// static, after which TERVNetDNSUpdate applies the mode. TERVNetDNSSet wraps one address in a list
// for TERVNetDNSListSet, which ends in TERVNetDNSModeSet. The file has to be committed before the
// mode is set, since the update follows at once.
constexpr char kStatic[] = "/etc/resolv.conf.static";

bool IsAddress(const char *text)
{
    if (text == nullptr || *text == '\0') return false;
    // At 16 bytes this has room for the result of either address family.
    in6_addr buf{};
    return inet_pton(AF_INET, text, &buf) == 1 || inet_pton(AF_INET6, text, &buf) == 1;
}

}  // namespace

int TERVNetDNSSet(const char *szServer)
{
    if (!IsAddress(szServer)) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    tlibc::SzList list(TLIBCSzListAlloc(512));
    if (list.p == nullptr || TLIBCSzListPush(&list.p, szServer) < 0) return -1;
    return TERVNetDNSListSet(list.p);
}

int TERVNetDNSListSet(const TLIB_SZLIST *pServers)
{
    if (pServers == nullptr || pServers->nItem < 1) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // The whole list is checked before the file is begun, so one bad entry leaves both the file
    // and the mode as they were.
    for (int i = 0; i < pServers->nItem; ++i) {
        if (!IsAddress(TLIBCSzListGet(pServers, i))) {
            TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
            return -1;
        }
    }
    // Read by root alone and removed once installed: mode 0600, as mkstemp
    // makes a file.
    tlibc::FileRewrite rw(kStatic);
    rw.SetOwnerAndMode(geteuid(), getegid(), 0600);
    if (!rw.Begin()) return -1;
    for (int i = 0; i < pServers->nItem; ++i) {
        if (!rw.Write(std::string("nameserver\t") + TLIBCSzListGet(pServers, i) + "\n")) return -1;
    }
    if (!rw.Commit()) return -1;
    return TERVNetDNSModeSet("static");
}

int TERVNetDNSModeSet(const char *szMode)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != szMode)) return -1;
    if (strcmp(szMode, "static") != 0 && strcmp(szMode, "auto") != 0) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // The mode is stored before the update that acts on it, so a failed update returns -1 with the
    // new mode already saved.
    if (TLIBCINFOSetKeyValue("dns_mode", szMode) != 0) return -1;
    return TERVNetDNSUpdate() == 0 ? 0 : -1;
}
