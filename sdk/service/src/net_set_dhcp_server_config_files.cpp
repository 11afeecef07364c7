// The built-in DHCP server's configuration files, written or switched off.
#include <syslog.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "terv_net_config.h"
#include "tlibc_err.h"
#include "tlibc_proc.h"
#include "tlibc_raii.h"
#include "tlibc_str.h"

namespace {

constexpr char kDir[] = "/etc/dhcpd";

template <size_t N>
std::string Text(const char (&field)[N])
{
    return std::string(field, strnlen(field, N));
}

// Every text of the record, which goes into the server's option lines.
bool GoodRecord(const TERV_DHCP_SERVER_CONF &conf)
{
    const std::string texts[] = {Text(conf.range_start), Text(conf.range_end), Text(conf.ifname),
                                 Text(conf.domain),      Text(conf.dns1),      Text(conf.dns2),
                                 Text(conf.netmask),     Text(conf.router),    Text(conf.tag)};
    for (const std::string &text : texts) {
        if (tlibc::HasLineBreak(text)) return false;
    }
    return Text(conf.ifname).find('/') == std::string::npos && Text(conf.tag).find('/') == std::string::npos;
}

bool WriteConf(const char *path, const TERV_DHCP_SERVER_CONF &c)
{
    tlibc::File fp(fopen(path, "w"));
    if (!fp) return false;
    const std::string tag = Text(c.tag);
    fprintf(fp.get(), "%s=%s\n", "interface", Text(c.ifname).c_str());
    fprintf(fp.get(), "dhcp-range=set:%s,%s,%s,%s,%d\n", tag.c_str(), Text(c.range_start).c_str(),
            Text(c.range_end).c_str(), Text(c.netmask).c_str(), c.lease_time);
    fprintf(fp.get(), "dhcp-option=tag:%s,%s,%s\n", tag.c_str(), "option:router", Text(c.router).c_str());
    if (c.domain[0] != '\0') {
        fprintf(fp.get(), "dhcp-option=tag:%s,%s,%s\n", tag.c_str(), "option:domain-search", Text(c.domain).c_str());
    }
    if (c.dns2[0] == '\0') {
        fprintf(fp.get(), "dhcp-option=tag:%s,%s,%s\n", tag.c_str(), "option:dns-server", Text(c.dns1).c_str());
    } else {
        fprintf(fp.get(), "dhcp-option=tag:%s,%s,%s,%s\n", tag.c_str(), "option:dns-server", Text(c.dns1).c_str(),
                Text(c.dns2).c_str());
    }
    return fclose(fp.release()) == 0;
}

}  // namespace

int TERVNetSetDHCPServerConfigFiles(const TERV_DHCP_SERVER_CONF *pConf, int enable)
{
    if (pConf == nullptr || !GoodRecord(*pConf)) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        syslog(LOG_ERR, "%s:%d Bad parameters.", TLIBC_SRC_FILE, __LINE__);
        return 0;
    }
    // The folder (parents included) 0755 and the files 0644, whatever the
    // caller's umask.
    tlibc::UmaskScope mask(022);
    if (TLIBCProcExec("/bin/mkdir", "-p", kDir, nullptr, nullptr) != 0) {
        TLIBC_ERR_SET(TLIBC_ERR_MKDIR_FAILED);
        syslog(LOG_ERR, "%s:%d Failed to mkdir [%s]", TLIBC_SRC_FILE, __LINE__, kDir);
        return 0;
    }
    const std::string ifname = Text(pConf->ifname);
    const std::string tag = Text(pConf->tag);
    char info[128], conf[128];
    snprintf(info, sizeof info, "%s-%s-%s.info", "/etc/dhcpd/dhcpd", ifname.c_str(), tag.c_str());
    snprintf(conf, sizeof conf, "%s-%s-%s.conf", "/etc/dhcpd/dhcpd", ifname.c_str(), tag.c_str());
    {
        tlibc::File fp(fopen(info, "w"));
        if (!fp) {
            TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
            syslog(LOG_ERR, "%s:%d Failed to open file [%s].", TLIBC_SRC_FILE, __LINE__, info);
            return 0;
        }
        fprintf(fp.get(), "%s=\"%s\"\n", "enable", enable != 0 ? "yes" : "no");
    }
    if (enable != 0 && !WriteConf(conf, *pConf)) {
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        syslog(LOG_ERR, "%s:%d Failed to open file [%s].", TLIBC_SRC_FILE, __LINE__, conf);
        syslog(LOG_ERR, "%s:%d Failed to set config file of dhcp server [%s].", TLIBC_SRC_FILE, __LINE__,
               ifname.c_str());
        return 0;
    }
    return 1;
}
