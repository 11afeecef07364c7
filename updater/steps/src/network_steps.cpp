// Migration steps of the network settings: the wireless bridge, SNMP, host name, guest network, TFTP.
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "step_support.h"
#include "terv_net.h"
#include "terv_net_config.h"
#include "terv_service_conf.h"
#include "terv_service_port.h"
#include "tlibc_file_key_value.h"
#include "tlibc_file_replace.h"
#include "tlibc_file_util.h"
#include "tlibc_line_reader.h"
#include "tlibc_proc.h"
#include "tlibc_shell_value.h"
#include "tlibc_str.h"
#include "updt_network_steps.h"

namespace {

const char kInfo[] = TLIBC_INFO_FILE;
const char kDefaultsInfo[] = TLIBC_INFO_DEFAULTS_FILE;
const char kSnmpdConf[] = "/usr/terv/etc/snmpd.conf";

// The community an administrator may set in the settings file; without it
// the daemon's own default.
const char kSnmpCommunityKey[] = "snmpd_rocommunity";
const char kSnmpCommunityDefault[] = "qalm";

const char kScripts[] = "/etc/sysconfig/network-scripts/";
const char kGuestBridgeFile[] = "/etc/sysconfig/network-scripts/ifcfg-gbr";
const char kGuestDhcpInfo[] = "/etc/dhcpd/dhcpd-gbr-gbr.info";
const char kGuestDhcpConf[] = "/etc/dhcpd/dhcpd-gbr-gbr.conf";

// The four dotted parts, first part highest.
uint32_t AddressValue(const int parts[4])
{
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = (value << 8) | (static_cast<uint32_t>(parts[i]) & 0xFF);
    return value;
}

void AddressText(uint32_t value, char (&text)[20])
{
    snprintf(text, sizeof text, "%d.%d.%d.%d", static_cast<int>(value >> 24), static_cast<int>((value >> 16) & 0xFF),
             static_cast<int>((value >> 8) & 0xFF), static_cast<int>(value & 0xFF));
}

// One key of lbr0's interface file into a 20-byte buffer, empty when it
// cannot be read.
void ReadLocalBridgeKey(const char *key, char (&value)[20])
{
    char file[64];
    snprintf(file, sizeof file, "%sifcfg-%s", kScripts, "lbr0");
    if (TLIBCFileGetKeyValue(file, key, value, sizeof value, 0) <= 0) {
        value[0] = '\0';
        syslog(LOG_ERR, "%s:%d Failed to get key %s from file %s.", TLIBC_SRC_FILE, __LINE__, key, file);
    }
}

// The network scripts source the file: a value the shell would read
// otherwise is not written.
void SetGuestBridgeKey(const char *key, const char *value)
{
    const std::optional<std::string> text = tlibc::ShellAssignValue(value);
    if (!text) TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
    if (!text || TLIBCFileSetKeyValue(kGuestBridgeFile, key, text->c_str(), "%s=%s\n") < 0) {
        syslog(LOG_ERR, "%s:%d Failed to set key[%s] in [%s].", TLIBC_SRC_FILE, __LINE__, key, kGuestBridgeFile);
    }
}

// A community the agent reads as the one word: no blank, tab or other
// control character, no quote, escape or "#", not beginning with "-".
bool CommunityIsOneWord(std::string_view community)
{
    if (community.empty() || community[0] == '-') return false;
    for (unsigned char c : community) {
        if (c <= 0x20 || c == 0x7F || c == '"' || c == '\'' || c == '\\' || c == '#') return false;
    }
    return true;
}

// Whether a line of the file is `line` (its line break may be missing at
// the end). A file that cannot be read holds none.
bool HoldsLine(const char *path, std::string_view line)
{
    const tlibc::ErrStateKeep kept;
    tlibc::File in = tlibc::OpenToRead(path);
    kept.Restore();
    if (!in) return false;
    tlibc::LineReader lines(in.get());
    std::string_view each;
    while (lines.Next(&each)) {
        if (each == line || (each.back() != '\n' && each == line.substr(0, line.size() - 1))) return true;
    }
    return false;
}

}  // namespace

int MigrateWifiBridgeConf(void)
{
    if (UPDTStepKeyIsYes(kDefaultsInfo, "support_pci_wifi")) return 0;
    // Whatever is already gone stays gone: every failure is ignored.
    TLIBCFileUnlink("/etc/sysconfig/network-scripts/ifcfg-wlan0");
    TLIBCFileUnlink("/etc/sysconfig/network-scripts/ifcfg-lbr0");
    TLIBCFileUnlink("/etc/sysconfig/network-scripts/ifcfg-br0");
    TLIBCFileRemoveKey("/etc/sysconfig/network-scripts/ifcfg-eth0", "BRIDGE");
    TLIBCFileUnlink("/usr/terv/etc/pci-wireless.info");
    TLIBCFileUnlink("/etc/dhcpd/dhcpd-lbr0-lbr0.info");
    TLIBCFileUnlink("/etc/dhcpd/dhcpd-lbr0-lbr0.conf");
    TLIBCFileUnlink("/etc/hostapd/hostapd-wlan0.info");
    TLIBCFileUnlink("/etc/hostapd/hostapd-wlan0.conf");
    return 0;
}

int UpdateSnmpdCommunity(void)
{
    // Settings that cannot be read say neither which community nor whether
    // the daemon's own file is to be kept: the file stays as it is.
    char community[128];
    const int got = TLIBCFileGetKeyValue(kInfo, kSnmpCommunityKey, community, sizeof community, 0);
    const int inUse = got < 0 && UPDTStepReadFailed() ? -1 : UPDTStepKeyYes(kInfo, "runsnmpd");
    if (inUse < 0) {
        syslog(LOG_ERR, "%s:%d failed to read %s" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, kInfo, TLIBC_ERR_ARGS);
        return -1;
    }
    if (got <= 0) snprintf(community, sizeof community, "%s", kSnmpCommunityDefault);
    if (!CommunityIsOneWord(community)) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        syslog(LOG_ERR, "%s:%d the SNMP community is no single word; %s is left as it is", TLIBC_SRC_FILE, __LINE__,
               kSnmpdConf);
        return -1;
    }
    // A daemon in use has its own file: the line joins it, once. Either way
    // the file is replaced whole, so a failure leaves the old one.
    const bool append = inUse == 1;
    const std::string line = std::string("rocommunity ") + community + " localhost\n";
    if (append && HoldsLine(kSnmpdConf, line)) return 0;
    const bool written = append ? tlibc::FileAppend(kSnmpdConf, "\n" + line) : tlibc::FileReplace(kSnmpdConf, line);
    if (!written && TLIBCErrGet() == TLIBC_ERR_OPEN_FAILED) {
        syslog(LOG_ERR, "%s:%d fail to open [%s]! errno=%d/%m", TLIBC_SRC_FILE, __LINE__, "runsnmpd", errno);
        return -1;
    }
    if (!written) {
        syslog(LOG_ERR, "%s:%d fail to write [%s]! errno=%d/%m", TLIBC_SRC_FILE, __LINE__, kSnmpdConf, errno);
        return -1;
    }
    return 0;
}

int UpdateHostname(void)
{
    const char kNetwork[] = "/etc/sysconfig/network";
    char name[128];
    if (TLIBCFileGetKeyValue(kNetwork, "HOSTNAME", name, sizeof name, 0) <= 0) {
        syslog(LOG_ERR, "%s:%d failed to get HOSTNAME from %s" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, kNetwork,
               TLIBC_ERR_ARGS);
        return -1;
    }
    // A name the tool would take as an option, or refuse, is stored nowhere.
    if (!tlibc::IsHostName(name, HOST_NAME_MAX)) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        syslog(LOG_ERR, "%s:%d HOSTNAME of %s is no valid host name; nothing is changed", TLIBC_SRC_FILE, __LINE__,
               kNetwork);
        return -1;
    }
    // The file keeps only a name the machine took.
    if (TLIBCProcExec("/bin/hostname", name, nullptr, nullptr, nullptr) != 0) {
        syslog(LOG_ERR, "%s:%d failed to exec /bin/hostname %s" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, name,
               TLIBC_ERR_ARGS);
        return -1;
    }
    if (!tlibc::FileReplace("/etc/hostname", std::string(name) + "\n")) {
        syslog(LOG_ERR, "%s:%d failed to write /etc/hostname [%m]", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    if (access("/sbin/initctl", X_OK) == 0 && access("/usr/sbin/syslog-ng", X_OK) == 0) {
        // The log daemon reads the host name only when it starts.
        TLIBCProcExec("/sbin/initctl", "reload", "syslog-ng", nullptr, nullptr);
    }
    return 0;
}

int UpdateGuestNetConf(void)
{
    if (!UPDTStepKeyIsYes(kDefaultsInfo, "support_pci_wifi")) return 0;
    if (TLIBCFileIsRegular(kGuestDhcpConf) && TLIBCFileIsRegular(kGuestBridgeFile)) return 0;

    char address[20], mask[20];
    ReadLocalBridgeKey("IPADDR", address);
    ReadLocalBridgeKey("NETMASK", mask);
    if (!TERVNetIsIPAddr(address) || !TERVNetIsIPMask(mask)) return 0;
    int a[4] = {}, m[4] = {};
    if (TERVNetSepIP(address, a) != 4 || TERVNetSepIP(mask, m) != 4) {
        syslog(LOG_ERR, "%s:%d Failed to get dhcp config value of Guest Net", TLIBC_SRC_FILE, __LINE__);
        return 0;
    }

    // The guest subnet is the one after lbr0's, of the same size.
    const uint32_t maskValue = AddressValue(m);
    const uint32_t network = (AddressValue(a) - maskValue) & maskValue;
    const uint32_t hosts = ~maskValue;

    TERV_DHCP_SERVER_CONF dhcp{};
    dhcp.lease_time = 86400;
    snprintf(dhcp.ifname, sizeof dhcp.ifname, "%s", "gbr");
    snprintf(dhcp.tag, sizeof dhcp.tag, "%s", "gbr");
    AddressText(network + 2, dhcp.range_start);
    AddressText(network + hosts - 1, dhcp.range_end);
    snprintf(dhcp.netmask, sizeof dhcp.netmask, "%s", mask);
    AddressText(network + 1, dhcp.router);
    AddressText(network + 1, dhcp.dns1);

    // Both files are written once each. A server that was on is set on
    // again (".info", then ".conf"); one that was off gets its ".conf"
    // first and then the ".info" that keeps it off, so that no cut leaves
    // the server on where it was off.
    if (UPDTStepKeyIsYes(kGuestDhcpInfo, "enable")) {
        TERVNetSetDHCPServerConfigFiles(&dhcp, 1);
    } else {
        TERVNetSetDHCPServerConfFile(&dhcp);
        TERVNetSetDHCPServerConfigFiles(&dhcp, 0);
    }

    if (TLIBCFileIsRegular(kGuestBridgeFile)) {
        SetGuestBridgeKey("IPADDR", dhcp.router);
        SetGuestBridgeKey("NETMASK", mask);
        return 0;
    }
    TERV_NET_IF_ADDR_CONF addr{};
    addr.use_static = 1;
    addr.onboot = 0;
    snprintf(addr.ipaddr, sizeof addr.ipaddr, "%s", dhcp.router);
    snprintf(addr.netmask, sizeof addr.netmask, "%s", mask);
    TERV_NET_BRIDGE_CONF bridge{};
    bridge.bridge_type = TERV_NET_BRIDGE_LOCAL_LAN;
    snprintf(bridge.device, sizeof bridge.device, "%s", "gbr");
    snprintf(bridge.partner, sizeof bridge.partner, "%s", "gwlan");
    if (TERVNetSetBridgeConfig(&addr, &bridge) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to set ifcfg-gbr", TLIBC_SRC_FILE, __LINE__);
    }
    return 0;
}

int UpdateTFTPFirewallService(void)
{
    const char kServicesDir[] = "/usr/terv/etc/services.d/";
    const char kFileName[] = "terv_tftpsys.sc";
    struct stat st;
    // Not writable by all: whoever may write here may add firewall services.
    if (stat(kServicesDir, &st) != 0 && mkdir(kServicesDir, 0755) != 0) {
        syslog(LOG_ERR, "%s:%d failed to mkdir %s", TLIBC_SRC_FILE, __LINE__, kServicesDir);
    }

    TERV_SERVICE_CONF_PORT port{};
    port.kind = TERV_SERVICE_PORT_DST;
    port.isRange = 0;
    port.protocol = TERV_SERVICE_PROTO_UDP;
    port.first = 69;
    port.last = 69;
    TERV_SERVICE_CONF_PORT *ports = nullptr;
    if (TERVServiceComposePortInfo(&port, &ports) != 0) return -1;

    TERV_SERVICE_CONF_SECTION section{};
    snprintf(section.name, sizeof section.name, "%s", "TFTP");
    snprintf(section.title, sizeof section.title, "%s", "TFTP");
    snprintf(section.titleKeySection, sizeof section.titleKeySection, "%s", "firewall");
    snprintf(section.titleKey, sizeof section.titleKey, "%s", "firewall_service_opt_tftp");
    snprintf(section.desc, sizeof section.desc, "%s", "TFTP");
    snprintf(section.descKeySection, sizeof section.descKeySection, "%s", "firewall");
    snprintf(section.descKey, sizeof section.descKey, "%s", "firewall_service_desc_tftp");
    section.portForward = 1;
    section.dstPorts = ports;
    TERV_SERVICE_CONF_SECTION *sections = nullptr;
    int result = -1;
    if (TERVServiceComposeSectionInfo(&section, &sections) == 0) {
        TERV_SERVICE_CONF_SET req{};
        req.restartMode = 1;
        req.restartTargets = 1;
        req.operation = 1;
        req.targetBits = TERV_SERVICE_SET_CONF_FILE;
        snprintf(req.fileName, sizeof req.fileName, "%s", kFileName);
        snprintf(req.sectionName, sizeof req.sectionName, "%s", "TFTP");
        req.dirChoice = TERV_SERVICE_CONF_DIR_SYSTEM;
        result = TERVServiceConfSectionSet(&req, sections);
        if (result != 0) {
            syslog(LOG_ERR, "%s:%d set section fail! (%s, %s)\n", TLIBC_SRC_FILE, __LINE__, kFileName,
                   strerror(errno));
            result = -1;
        }
    }
    TERVServiceSectionListFree(sections);
    TERVServicePortListFree(ports);
    return result;
}
