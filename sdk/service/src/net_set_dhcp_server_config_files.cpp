// The built-in DHCP server's configuration files, written or switched off.
#include <arpa/inet.h>
#include <syslog.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "terv_net_config.h"
#include "tlibc_err.h"
#include "tlibc_file_rewrite.h"
#include "tlibc_proc.h"
#include "tlibc_raii.h"
#include "tlibc_str.h"

namespace {

constexpr char kDir[] = "/etc/dhcpd";
// The server reads its configuration in pieces of this many bytes (a line
// and its line break): a longer line is cut into two bad lines.
constexpr size_t kLongestLine = 1024;
// One DHCP option holds at most 255 bytes of names in their wire form.
constexpr size_t kLongestOption = 255;

template <size_t N>
std::string Text(const char (&field)[N])
{
    return std::string(field, strnlen(field, N));
}

bool IsAddress(const std::string &text)
{
    in_addr address{};
    return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

// Whether both addresses lie in one subnet of the mask: the server refuses
// a range whose ends do not ("inconsistent DHCP range").
bool InOneSubnet(const std::string &first, const std::string &last, const std::string &mask)
{
    in_addr a{}, b{}, m{};
    return inet_pton(AF_INET, first.c_str(), &a) == 1 && inet_pton(AF_INET, last.c_str(), &b) == 1 &&
           inet_pton(AF_INET, mask.c_str(), &m) == 1 && ((a.s_addr ^ b.s_addr) & m.s_addr) == 0;
}

// The server splits values at "," and ends them at a blank, reads "*" in an
// interface as a wildcard, "#" after a blank as a comment, quotes as its
// own and a tag beginning with "!" as "not tagged"; "/" would leave the
// folder in the file names.
bool IsPlainWord(const std::string &text)
{
    if (text.empty() || text[0] == '!') return false;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f || strchr(",*#\"' /", c) != nullptr) return false;
    }
    return true;
}

// The search list's names in their wire form, as the server packs them: a
// name's end that an earlier name holds (in any case) is a 2-byte pointer,
// but only the ends of the names before the first one given a pointer can
// be pointed at. 0 when an item is no host name.
size_t SearchListBytes(const std::string &list)
{
    std::set<std::string> targets;
    bool frozen = false;
    size_t bytes = 0;
    for (const std::string &name : tlibc::Split(list, ',')) {
        if (!tlibc::IsHostName(name, kLongestOption)) return 0;
        std::string lower = name;
        for (char &c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        // Label by label, until the rest of the name is a target.
        std::vector<std::string> ends;
        bool pointed = false;
        for (size_t at = 0; !pointed && at != std::string::npos;) {
            const size_t dot = lower.find('.', at);
            ends.push_back(lower.substr(at));
            pointed = targets.count(ends.back()) != 0;
            bytes += pointed ? 2 : 1 + (dot == std::string::npos ? lower.size() : dot) - at;
            at = dot == std::string::npos ? dot : dot + 1;
        }
        if (pointed) {
            frozen = true;
        } else {
            bytes += 1;  // the root's empty label
            if (!frozen) targets.insert(ends.begin(), ends.end());
        }
    }
    return bytes;
}

// Every text of the record as the server would read it back, each value
// whole: otherwise nothing is written.
bool GoodRecord(const TERV_DHCP_SERVER_CONF &conf)
{
    const std::string addresses[] = {Text(conf.range_start), Text(conf.range_end), Text(conf.netmask),
                                     Text(conf.router), Text(conf.dns1)};
    for (const std::string &address : addresses) {
        if (!IsAddress(address)) return false;
    }
    if (!InOneSubnet(addresses[0], addresses[1], addresses[2])) return false;
    const std::string dns2 = Text(conf.dns2);
    if (!dns2.empty() && !IsAddress(dns2)) return false;
    if (!IsPlainWord(Text(conf.ifname)) || !IsPlainWord(Text(conf.tag))) return false;
    if (conf.lease_time < 0) return false;
    const std::string domain = Text(conf.domain);
    if (domain.empty()) return true;
    const size_t bytes = SearchListBytes(domain);
    return bytes != 0 && bytes <= kLongestOption;
}

// The .conf lines, in the server's order.
std::string ConfText(const TERV_DHCP_SERVER_CONF &c)
{
    const std::string tag = Text(c.tag);
    std::string text = "interface=" + Text(c.ifname) + "\n";
    text += "dhcp-range=set:" + tag + "," + Text(c.range_start) + "," + Text(c.range_end) + "," + Text(c.netmask) +
            "," + std::to_string(c.lease_time) + "\n";
    const std::string option = "dhcp-option=tag:" + tag + ",";
    text += option + "option:router," + Text(c.router) + "\n";
    if (c.domain[0] != '\0') text += option + "option:domain-search," + Text(c.domain) + "\n";
    text += option + "option:dns-server," + Text(c.dns1);
    if (c.dns2[0] != '\0') text += "," + Text(c.dns2);
    return text + "\n";
}

bool FitsLines(const std::string &text)
{
    for (const std::string &line : tlibc::Split(text, '\n')) {
        if (line.size() > kLongestLine) return false;
    }
    return true;
}

// Replaced whole beside the old one, which keeps its owner and mode, so a
// cut never leaves a torn or empty file; a short write or a failed close
// counts as a failure.
bool WriteFile(const char *path, const std::string &text)
{
    tlibc::FileRewrite rw(path);
    rw.SyncFolder();
    return rw.KeepOwnerAndMode() && rw.Begin() && rw.Write(text) && rw.Commit();
}

// The checked record's text and file names, with the folder made; false
// (logged) when nothing may be written.
struct Files {
    std::string text;
    char info[128];
    char conf[128];
};

bool Prepare(const TERV_DHCP_SERVER_CONF *pConf, Files *files)
{
    files->text = pConf != nullptr && GoodRecord(*pConf) ? ConfText(*pConf) : std::string();
    if (files->text.empty() || !FitsLines(files->text)) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        syslog(LOG_ERR, "%s:%d Bad parameters.", TLIBC_SRC_FILE, __LINE__);
        return false;
    }
    if (TLIBCProcExec("/bin/mkdir", "-p", kDir, nullptr, nullptr) != 0) {
        TLIBC_ERR_SET(TLIBC_ERR_MKDIR_FAILED);
        syslog(LOG_ERR, "%s:%d Failed to mkdir [%s]", TLIBC_SRC_FILE, __LINE__, kDir);
        return false;
    }
    const std::string ifname = Text(pConf->ifname);
    const std::string tag = Text(pConf->tag);
    snprintf(files->info, sizeof files->info, "%s-%s-%s.info", "/etc/dhcpd/dhcpd", ifname.c_str(), tag.c_str());
    snprintf(files->conf, sizeof files->conf, "%s-%s-%s.conf", "/etc/dhcpd/dhcpd", ifname.c_str(), tag.c_str());
    return true;
}

bool WriteConf(const TERV_DHCP_SERVER_CONF *pConf, const Files &files)
{
    if (WriteFile(files.conf, files.text)) return true;
    TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
    syslog(LOG_ERR, "%s:%d Failed to open file [%s].", TLIBC_SRC_FILE, __LINE__, files.conf);
    syslog(LOG_ERR, "%s:%d Failed to set config file of dhcp server [%s].", TLIBC_SRC_FILE, __LINE__,
           Text(pConf->ifname).c_str());
    return false;
}

}  // namespace

int TERVNetSetDHCPServerConfigFiles(const TERV_DHCP_SERVER_CONF *pConf, int enable)
{
    // The folder (parents included) 0755 and the files 0644, whatever the
    // caller's umask.
    tlibc::UmaskScope mask(022);
    Files files;
    if (!Prepare(pConf, &files)) return 0;
    if (!WriteFile(files.info, std::string("enable=\"") + (enable != 0 ? "yes" : "no") + "\"\n")) {
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        syslog(LOG_ERR, "%s:%d Failed to open file [%s].", TLIBC_SRC_FILE, __LINE__, files.info);
        return 0;
    }
    if (enable != 0 && !WriteConf(pConf, files)) return 0;
    return 1;
}

int TERVNetSetDHCPServerConfFile(const TERV_DHCP_SERVER_CONF *pConf)
{
    tlibc::UmaskScope mask(022);
    Files files;
    return Prepare(pConf, &files) && WriteConf(pConf, files) ? 1 : 0;
}
