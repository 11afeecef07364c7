// The firewall's services: the built-in table with ports from the settings, and the definition files.
#include <syslog.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "terv_firewall.h"
#include "terv_ftp.h"
#include "terv_service_conf.h"
#include "tlibc_err.h"
#include "tlibc_file_key_value.h"
#include "tlibc_raii.h"

namespace {

// Hands back the port items of a row (null when it has none). 0 or -1.
using PortCallback = int (*)(TLIB_SZLIST **ppItems);

// Builds a linked list of firewall services from two sources: the rows of gFWServiceTable and the
// sections of service definition files. TERVFirewallServiceEnum turns each row or section into a
// heap node through ServiceFromRow or ServiceFromSection, and an entry that fails is left out
// while the others stay. A PortPart tells where one side of a row gets its ports: RowPorts uses
// the fixed text if there is one and otherwise runs the callback, which reads settings or gives a
// range. The finished list is searched with TERVFirewallServiceFind and released with
// TERVFirewallServiceListFree.
struct PortPart {
    bool present;
    int protocol;
    const char *ports;  // "80,443": single ports only
    PortCallback callback;
};

// With a null supportKey, defaultEnabled decides whether the service is enabled; otherwise the
// key's value decides and defaultEnabled is ignored. Rows are filled by position, so two strings
// swapped by mistake still compile.
struct TERV_FW_SERVICE_DEF {
    const char *name;
    const char *supportKey;
    int defaultEnabled;
    int portForward;
    const char *descKeySection;
    const char *descKey;
    const char *titleKeySection;
    const char *titleKey;
    PortPart src;
    PortPart dst;
};

// A settings value into 16 bytes: 1 found, 0 absent, -1 unreadable.
int Setting(const char *key, char (&value)[16])
{
    value[0] = '\0';
    int rc = TLIBCFileGetKeyValue(TLIBC_INFO_FILE, key, value, sizeof value, 0);
    if (rc > 0) return 1;
    return rc == 0 ? 0 : -1;
}

bool SwitchOn(const char *key)
{
    // Only a result of 1 counts as on, so a failed check is treated like a switch that is off.
    return TLIBCFileCheckKeyValue(TLIBC_INFO_FILE, key, "yes", 1) == 1;
}

int PushItem(TLIB_SZLIST **ppItems, const char *item)
{
    // The list is created with its first item, so a callback that finds no port leaves the pointer
    // null.
    if (*ppItems == nullptr) *ppItems = TLIBCSzListAlloc(512);
    if (*ppItems == nullptr || TLIBCSzListPush(ppItems, item) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to allocate for ports number, errno=0x%X", TLIBC_SRC_FILE, __LINE__,
               TLIBCErrGet());
        // On failure the whole list goes, including items pushed earlier, and the pointer is
        // cleared so that nobody uses the freed list.
        TLIBCSzListFree(*ppItems);
        *ppItems = nullptr;
        return -1;
    }
    return 0;
}

// The value of the key, when the switch (if any) is on.
int ValuePort(const char *switchKey, const char *key, TLIB_SZLIST **ppItems)
{
    // A switch that is off is no error: the result is 0 with no item, and RowPorts then drops the
    // row without logging.
    if (switchKey != nullptr && !SwitchOn(switchKey)) return 0;
    char value[16];
    int found = Setting(key, value);
    if (found < 0) {
        syslog(LOG_ERR, "%s:%d Failed to get val of '%s', errno=0x%X", TLIBC_SRC_FILE, __LINE__, key, TLIBCErrGet());
        return -1;
    }
    // An absent key also gives 0 and no item, so the service disappears from the list instead of
    // getting a default port.
    return found == 1 ? PushItem(ppItems, value) : 0;
}

int RangePort(int low, int high, TLIB_SZLIST **ppItems)
{
    // Ranges cannot be written as fixed text in the table, because RowPorts accepts nothing but
    // digits there; they have to come from a callback such as this one.
    if (TERVFirewallIsRangeSupported() != 1) return 0;
    char item[32];
    snprintf(item, sizeof item, "%d-%d", low, high);
    return PushItem(ppItems, item);
}

int FWAdminPortGet(TLIB_SZLIST **ppItems)
{
    return ValuePort(nullptr, "admin_port", ppItems);
}
int FWSecureAdminPortGet(TLIB_SZLIST **ppItems)
{
    return ValuePort(nullptr, "secure_admin_port", ppItems);
}
int FWHttpExtraPortGet(TLIB_SZLIST **ppItems)
{
    return ValuePort("addport", "httpport", ppItems);
}
int FWWebDavPortGet(TLIB_SZLIST **ppItems)
{
    return ValuePort("runWebDav", "WebDavPort", ppItems);
}
int FWWebDavHttpsPortGet(TLIB_SZLIST **ppItems)
{
    return ValuePort("runWebDavHTTPS", "secure_WebDavPort", ppItems);
}
int FWIPCamPortGet(TLIB_SZLIST **ppItems)
{
    return RangePort(55900, 55910, ppItems);
}
int FWMfpPortGet(TLIB_SZLIST **ppItems)
{
    return RangePort(3240, 3259, ppItems);
}

// Gives the control port and, where both range keys exist, the passive range as a second item.
// With "ftpport" absent and both range keys "0", the items are "21" and the default range.
int FWFtpPortGet(TLIB_SZLIST **ppItems)
{
    char port[16];
    int found = Setting("ftpport", port);
    if (found < 0) {
        syslog(LOG_ERR, "%s:%d Failed to get val of 'ftpport', errno=0x%X", TLIBC_SRC_FILE, __LINE__, TLIBCErrGet());
        return -1;
    }
    // Unlike the ports read through ValuePort, a missing or empty setting falls back to "21", so
    // the ftp row does not vanish for lack of it.
    if (PushItem(ppItems, found == 1 && port[0] != '\0' ? port : "21") != 0) return -1;
    if (TERVFirewallIsRangeSupported() != 1) return 0;
    char low[16], high[16];
    int hasLow = Setting("ftplowport", low);
    int hasHigh = Setting("ftphighport", high);
    if (hasLow < 0 || hasHigh < 0) {
        syslog(LOG_ERR, "%s:%d Failed to get val of 'ftp low/high port', errno=0x%X", TLIBC_SRC_FILE, __LINE__,
               TLIBCErrGet());
        return -1;
    }
    // If either key is absent, the control port alone is a complete result.
    if (hasLow == 0 || hasHigh == 0) return 0;
    char range[40];
    // A "0" at either end discards both values and selects the default range. With 128 as
    // "maxservices" that is 55536 to 55535 + 2 * (128 / 32) = 55543, so the item reads
    // "55536-55543".
    if (strcmp(low, "0") != 0 && strcmp(high, "0") != 0) {
        snprintf(range, sizeof range, "%s-%s", low, high);
    } else {
        int pasv[2] = {};
        if (TERVFTPDefaultPasvPortGet(pasv) != 0) {
            syslog(LOG_ERR, "%s:%d Failed to get val of 'ftp low/high port', errno=0x%X", TLIBC_SRC_FILE, __LINE__,
                   TLIBCErrGet());
            return -1;
        }
        snprintf(range, sizeof range, "%d-%d", pasv[0], pasv[1]);
    }
    return PushItem(ppItems, range);
}

// A part that is not present: ServiceFromRow skips it, and the service keeps protocol 0 and a null
// port list for that side.
constexpr PortPart None{false, 0, nullptr, nullptr};
constexpr PortPart Tcp(const char *ports)
{
    return {true, 1, ports, nullptr};
}
constexpr PortPart Udp(const char *ports)
{
    return {true, 2, ports, nullptr};
}
constexpr PortPart Call(int protocol, PortCallback callback)
{
    return {true, protocol, nullptr, callback};
}

// The names are what "SYS:" lists in the rule files are matched against, so renaming a row makes
// existing rules lose that service. The nfs row spells out its part because its protocol value 3
// is not one that Tcp or Udp produces. The last row, with a null name, stops the loop in
// TERVFirewallServiceEnum and must stay last.
const TERV_FW_SERVICE_DEF gFWServiceTable[] = {
    {"telnet", nullptr, 1, 1, "firewall", "firewall_service_desc_telnet", "firewall", "firewall_service_opt_telnet",
     None, Tcp("23")},
    {"ssh", nullptr, 1, 1, "firewall", "firewall_service_desc_ssh", "firewall", "firewall_service_opt_ssh", None,
     Tcp("22")},
    {"dqx", nullptr, 1, 1, "firewall", "firewall_service_desc_txm_http", "firewall", "firewall_service_opt_txm_http",
     None, Call(1, FWAdminPortGet)},
    {"dqx_https", nullptr, 1, 1, "firewall", "firewall_service_desc_txm_https", "firewall",
     "firewall_service_opt_txm_https", None, Call(1, FWSecureAdminPortGet)},
    {"mysql", "supportmysql", 1, 0, "firewall", "firewall_service_desc_mysql", "firewall",
     "firewall_service_opt_mysql", None, Tcp("3306")},
    {"netbkp", "netbkp", 1, 1, "firewall", "firewall_service_desc_netbkp", "firewall", "firewall_service_opt_netbkp",
     None, Tcp("873")},
    {"ups_server", "supportups", 1, 0, "firewall", "firewall_service_desc_ups", "tree", "leaf_ups", None,
     Tcp("3493")},
    {"findhostd", nullptr, 1, 0, "firewall", "firewall_service_desc_findhostd", "firewall",
     "firewall_service_opt_findhostd", None, Udp("1234,9997,9998,9999")},
    {"http", nullptr, 1, 1, "firewall", "firewall_service_desc_http", "firewall", "firewall_service_opt_http", None,
     Tcp("80")},
    {"https", nullptr, 1, 1, "firewall", "firewall_service_desc_http", "firewall", "firewall_service_opt_https", None,
     Tcp("443")},
    {"http_extra", nullptr, 1, 1, "firewall", "firewall_service_desc_http", "firewall",
     "firewall_service_opt_http_extra", None, Call(1, FWHttpExtraPortGet)},
    {"webdav_http", nullptr, 1, 1, "tree", "leaf_webdav", "tree", "leaf_webdav", None, Call(1, FWWebDavPortGet)},
    {"webdavs_https", nullptr, 1, 1, "tree", "leaf_webdav", "firewall", "firewall_service_opt_https", None,
     Call(1, FWWebDavHttpsPortGet)},
    {"nfs", "supportNFS", 1, 1, "firewall", "firewall_service_desc_nfs", "tree", "leaf_nfs", None,
     {true, 3, "111,2049,892", nullptr}},
    {"cifs", nullptr, 1, 1, "firewall", "firewall_service_desc_smb", "firewall", "firewall_service_opt_smb",
     Udp("137"), Tcp("137,138,139,445")},
    {"afp", nullptr, 1, 1, "firewall", "firewall_service_desc_afp", "network", "apple_subject", None, Tcp("548")},
    {"ftp", nullptr, 1, 1, "firewall", "firewall_service_desc_ftp", "tree", "leaf_ftp", None, Call(1, FWFtpPortGet)},
    {"snmp", nullptr, 1, 0, "firewall", "firewall_service_desc_snmp", "tree", "leaf_snmp", None, Udp("161")},
    {"surveillance_ipcam", nullptr, 1, 0, "firewall", "firewall_service_desc_upnp_msearch", "firewall",
     "firewall_service_opt_upnp_msearch", None, Call(2, FWIPCamPortGet)},
    {"mfp", "supportMFP", 1, 0, "firewall", "firewall_service_desc_mfp", "firewall", "firewall_service_opt_mfp", None,
     Call(1, FWMfpPortGet)},
    {"iscsitrg", "support_iscsi_target", 1, 1, "tree", "leaf_iscsitrg", "tree", "leaf_iscsitrg", None,
     Tcp("3260,3261")},
    {"bonjour", nullptr, 1, 0, "firewall", "firewall_service_opt_bonjour", "firewall",
     "firewall_service_desc_bonjour", None, Udp("5353")},
    {"kx41", "ss_kx", 1, 0, "firewall", "firewall_service_opt_kx41", "firewall", "firewall_service_desc_kx41", None,
     Udp("19999")},
    {"lpr", nullptr, 1, 0, "firewall", "firewall_service_desc_lpr", "firewall", "firewall_service_opt_lpr", None,
     Tcp("515")},
    {"ipp", nullptr, 1, 0, "firewall", "firewall_service_desc_ipp", "firewall", "firewall_service_opt_ipp", None,
     Tcp("631")},
    {nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, None, None},
};

template <size_t N>
void CopyText(char (&field)[N], const char *text)
{
    // At most N - 1 characters are taken, which leaves room for the terminator; longer text is cut
    // and null becomes an empty string. N comes from the array type, so a plain pointer does not
    // compile here.
    size_t n = text == nullptr ? 0 : strnlen(text, N - 1);
    if (n > 0) memcpy(field, text, n);
    field[n] = '\0';
}

bool Supported(const char *supportKey)
{
    // Support keys are looked up in the defaults file, whereas the ports and their switches come
    // from TLIBC_INFO_FILE.
    return TLIBCFileCheckKeyValue(TLIBC_INFO_DEFAULTS_FILE, supportKey, "yes", 1) == 1;
}

bool AllDigits(const char *text)
{
    if (*text == '\0') return false;
    for (const char *p = text; *p != '\0'; ++p) {
        // isdigit is undefined for negative values, which a plain char can hold, hence the cast.
        if (!isdigit(static_cast<unsigned char>(*p))) return false;
    }
    return true;
}

// The items of one part of a table row; false drops the row.
bool RowPorts(const TERV_FW_SERVICE_DEF &row, const PortPart &part, const char *which, int32_t *pProtocol,
              TLIB_SZLIST **ppItems)
{
    *pProtocol = part.protocol;
    if (part.ports != nullptr) {
        tlibc::SzList items(TLIBCSzListAlloc(512));
        if (items.p == nullptr || TLIBCStrSep(part.ports, ",", &items.p) < 0) {
            syslog(LOG_ERR, "%s:%d Failed to parse %s ports in firewall services: %s", TLIBC_SRC_FILE, __LINE__,
                   which, row.name);
            return false;
        }
        for (int i = 0; i < items.p->nItem; ++i) {
            const char *item = TLIBCSzListGet(items.p, i);
            // One bad item drops the whole row. "80,443" passes, while "80-90" or "80, 443" fails
            // because of the dash or the space.
            if (item == nullptr || !AllDigits(item)) {
                syslog(LOG_ERR, "%s:%d illegal ports number, port=%s", TLIBC_SRC_FILE, __LINE__,
                       item == nullptr ? "" : item);
                return false;
            }
        }
        *ppItems = items.p;
        // Ownership has moved to the service; without this the SzList destructor would free the
        // list that was just handed out.
        items.p = nullptr;
        return true;
    }
    if (part.callback != nullptr) {
        TLIB_SZLIST *items = nullptr;
        if (part.callback(&items) != 0) {
            syslog(LOG_ERR, "%s:%d Failed to enum %s ports in firewall services: %s", TLIBC_SRC_FILE, __LINE__, which,
                   row.name);
            return false;
        }
        // No items means the service has no port at present, for example because its switch is
        // off. The row is dropped quietly, as this is a normal state.
        if (items == nullptr || items->nItem == 0) {
            TLIBCSzListFree(items);
            return false;
        }
        *ppItems = items;
        return true;
    }
    // Reached when a part is marked present but has neither fixed ports nor a callback.
    syslog(LOG_ERR, "%s:%d No specified %s ports in firewall services: %s", TLIBC_SRC_FILE, __LINE__, which,
           row.name);
    return false;
}

TERV_FW_SERVICE *NewService()
{
    // Zeroed memory matters: the port lists and next start as null, and texts that are not set
    // read as empty.
    auto *service = static_cast<TERV_FW_SERVICE *>(calloc(1, sizeof(TERV_FW_SERVICE)));
    if (service == nullptr) TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
    return service;
}

TERV_FW_SERVICE *ServiceFromRow(const TERV_FW_SERVICE_DEF &row)
{
    TERV_FW_SERVICE *service = NewService();
    if (service == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to allocate for service, errno=0x%X", TLIBC_SRC_FILE, __LINE__, TLIBCErrGet());
        return nullptr;
    }
    CopyText(service->name, row.name);
    // An unsupported service is still listed, with enabled set to 0, so callers that want active
    // services must check the field.
    service->enabled = row.supportKey == nullptr ? row.defaultEnabled : (Supported(row.supportKey) ? 1 : 0);
    service->portForward = row.portForward;
    CopyText(service->titleKeySection, row.titleKeySection);
    CopyText(service->titleKey, row.titleKey);
    CopyText(service->descKeySection, row.descKeySection);
    CopyText(service->descKey, row.descKey);
    if ((row.src.present && !RowPorts(row, row.src, "src", &service->srcProtocol, &service->srcPorts)) ||
        (row.dst.present && !RowPorts(row, row.dst, "dst", &service->dstProtocol, &service->dstPorts))) {
        // The node is not linked yet and its next is null, so this frees just this service and
        // whatever ports it already has.
        TERVFirewallServiceListFree(service);
        return nullptr;
    }
    return service;
}

// A definition file's port list as items and the protocol of its last node.
bool SectionPorts(const TERV_SERVICE_CONF_PORT *ports, int32_t *pProtocol, TLIB_SZLIST **ppItems)
{
    // An empty port list succeeds and leaves the protocol at 0 and the items null, so a section
    // without ports is kept, whereas a table row without ports is dropped.
    for (const TERV_SERVICE_CONF_PORT *port = ports; port != nullptr; port = port->next) {
        char item[32];
        if (port->isRange != 0) {
            // A range from 5000 to 5010 becomes the single item "5000-5010". Two 10-digit numbers,
            // the dash and the terminator need 22 bytes, so 32 are enough.
            snprintf(item, sizeof item, "%u-%u", port->first, port->last);
        } else {
            snprintf(item, sizeof item, "%u", port->first);
        }
        if (PushItem(ppItems, item) != 0) return false;
        *pProtocol = port->protocol;
    }
    return true;
}

TERV_FW_SERVICE *ServiceFromSection(const TERV_SERVICE_CONF &conf, const TERV_SERVICE_CONF_SECTION &section)
{
    TERV_FW_SERVICE *service = NewService();
    if (service == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to allocate for service, terverr=" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
               TLIBC_ERR_ARGS);
        return nullptr;
    }
    CopyText(service->name, section.name);
    // Here an empty key, not a null one, means that no support check applies, and the service is
    // then enabled.
    service->enabled = conf.supportKey[0] == '\0' ? 1 : (Supported(conf.supportKey) ? 1 : 0);
    service->portForward = section.portForward;
    CopyText(service->titleKeySection, section.titleKeySection);
    CopyText(service->titleKey, section.titleKey);
    // Sections can carry literal title and description text besides the keys; for table rows these
    // fields stay empty.
    CopyText(service->title, section.title);
    CopyText(service->descKeySection, section.descKeySection);
    CopyText(service->descKey, section.descKey);
    CopyText(service->desc, section.desc);
    const char *failed = nullptr;
    if (!SectionPorts(section.srcPorts, &service->srcProtocol, &service->srcPorts)) {
        failed = "src";
    } else if (!SectionPorts(section.dstPorts, &service->dstProtocol, &service->dstPorts)) {
        failed = "dst";
    }
    if (failed != nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to parse section [%s] %s ports for firewall services, terverr=" TLIBC_ERR_FMT,
               TLIBC_SRC_FILE, __LINE__, section.name, failed, TLIBC_ERR_ARGS);
        TERVFirewallServiceListFree(service);
        return nullptr;
    }
    return service;
}

}  // namespace

// Asked before a "low-high" item is made. Any result other than 1 would remove the
// surveillance_ipcam and mfp rows, which have only a range, and reduce ftp to its control port.
int TERVFirewallIsRangeSupported()
{
    return 1;
}

// Returns the number of services and gives the list to the caller. The old value of *ppList is
// overwritten without being freed.
int TERVFirewallServiceEnum(TERV_FW_SERVICE **ppList)
{
    if (ppList == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        syslog(LOG_ERR, "%s:%d Bad parameters", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    TERV_FW_SERVICE *list = nullptr;
    int count = 0;
    auto add = [&](TERV_FW_SERVICE *service) {
        // Null stands for an entry that was dropped; skipping it keeps the count equal to the
        // number of nodes.
        if (service == nullptr) return;
        // Each node goes in front, so the list runs in reverse order and definition file services
        // precede the table. As TERVFirewallServiceFind stops at the first match, a section named
        // like a built-in service hides that one.
        service->next = list;
        list = service;
        ++count;
    };
    for (const TERV_FW_SERVICE_DEF *row = gFWServiceTable; row->name != nullptr; ++row) add(ServiceFromRow(*row));

    TERV_SERVICE_CONF *confs = nullptr;
    int files = TERVServiceConfEnum(&confs, TERV_SERVICE_CONF_DIR_SYSTEM | TERV_SERVICE_CONF_DIR_PACKAGE);
    // Finding no definition files is only logged; the table's services are still returned.
    if (files >= 0 && confs == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters, terverr=" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
    }
    for (const TERV_SERVICE_CONF *conf = confs; conf != nullptr; conf = conf->next) {
        for (const TERV_SERVICE_CONF_SECTION *section = conf->sections; section != nullptr; section = section->next) {
            add(ServiceFromSection(*conf, *section));
        }
    }
    // The definitions can go now: CopyText has put their texts into the nodes, and the ports were
    // formatted into lists of their own.
    TERVServiceConfFree(confs);
    *ppList = list;
    return count;
}

// The comparison is case-sensitive. The result points into the list, so it must not be freed on
// its own or used after the list is freed.
TERV_FW_SERVICE *TERVFirewallServiceFind(TERV_FW_SERVICE *pList, const char *szName)
{
    if (pList == nullptr || szName == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", TLIBC_SRC_FILE, __LINE__);
        return nullptr;
    }
    for (TERV_FW_SERVICE *service = pList; service != nullptr; service = service->next) {
        if (strcmp(service->name, szName) == 0) return service;
    }
    return nullptr;
}

void TERVFirewallServiceListFree(TERV_FW_SERVICE *pList)
{
    while (pList != nullptr) {
        // Read before the node is freed, since its next is gone afterwards.
        TERV_FW_SERVICE *next = pList->next;
        TLIBCSzListFree(pList->dstPorts);
        TLIBCSzListFree(pList->srcPorts);
        free(pList);
        pList = next;
    }
}
