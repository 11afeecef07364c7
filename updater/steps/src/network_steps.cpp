#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "step_support.h"
#include "tlibc_file_key_value.h"
#include "tlibc_file_util.h"
#include "tlibc_proc.h"
#include "updt_network_steps.h"

namespace {

const char kInfo[] = TLIBC_INFO_FILE;
const char kDefaultsInfo[] = TLIBC_INFO_DEFAULTS_FILE;
const char kSnmpdConf[] = "/usr/terv/etc/snmpd.conf";

// The community an administrator may set in the settings file; without it
// the daemon's own default.
const char kSnmpCommunityKey[] = "snmpd_rocommunity";
const char kSnmpCommunityDefault[] = "qalm";

bool KeyIsYes(const char *file, const char *key)
{
    char value[8] = "";
    return TLIBCFileGetKeyValue(file, key, value, sizeof value, 0) > 0 && strcmp(value, "yes") == 0;
}

}  // namespace

int MigrateWifiBridgeConf(void)
{
    if (KeyIsYes(kDefaultsInfo, "support_pci_wifi")) return 0;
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
    char community[128];
    if (TLIBCFileGetKeyValue(kInfo, kSnmpCommunityKey, community, sizeof community, 0) <= 0) {
        snprintf(community, sizeof community, "%s", kSnmpCommunityDefault);
    }
    // A daemon in use has its own file: the line joins it.
    const bool append = KeyIsYes(kInfo, "runsnmpd");
    FILE *fp = fopen(kSnmpdConf, append ? "a" : "w");
    if (fp == nullptr) {
        syslog(LOG_ERR, "%s:%d fail to open [%s]! errno=%d/%m", TLIBC_SRC_FILE, __LINE__, "runsnmpd", errno);
        return -1;
    }
    bool written = true;
    if (append && fputs("\n", fp) == EOF) written = false;
    if (fprintf(fp, "%s %s %s\n", "rocommunity", community, "localhost") < 0) written = false;
    if (fclose(fp) != 0) written = false;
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
        syslog(LOG_ERR, "%s:%d failed to get HOSTNAME from %s[0x%04X %s:%d]", TLIBC_SRC_FILE, __LINE__, kNetwork,
               UPDT_STEP_ERR_ARGS);
        return -1;
    }
    FILE *fp = fopen("/etc/hostname", "w");
    if (fp == nullptr || fprintf(fp, "%s\n", name) < 0 || fflush(fp) != 0) {
        syslog(LOG_ERR, "%s:%d failed to write /etc/hostname [%m]", TLIBC_SRC_FILE, __LINE__);
        if (fp != nullptr) fclose(fp);
        return -1;
    }
    int result = 0;
    if (TLIBCProcExec("/bin/hostname", name, nullptr, nullptr, nullptr) != 0) {
        syslog(LOG_ERR, "%s:%d failed to exec /bin/hostname %s[0x%04X %s:%d]", TLIBC_SRC_FILE, __LINE__, name,
               UPDT_STEP_ERR_ARGS);
        result = -1;
    } else if (access("/sbin/initctl", X_OK) == 0 && access("/usr/sbin/syslog-ng", X_OK) == 0) {
        // The log daemon reads the host name only when it starts.
        TLIBCProcExec("/sbin/initctl", "reload", "syslog-ng", nullptr, nullptr);
    }
    fclose(fp);
    return result;
}
