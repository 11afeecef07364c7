// The port-conflict check: against forward rules, firewall services, settings, virtual hosts and sockets.
#include <sys/stat.h>
#include <syslog.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "service_conf_internal.h"
#include "terv_firewall.h"
#include "terv_net.h"
#include "terv_service_port.h"
#include "terv_vhost.h"
#include "tlibc_err.h"
#include "tlibc_file_key_value.h"
#include "tlibc_file_section.h"
#include "tlibc_raii.h"
#include "tlibc_szhash.h"
#include "tlibc_szlist.h"

namespace {

using Items = std::vector<std::string>;

// Both ends belong to the span, so a single port has first equal to last.
struct Span {
    uint32_t first;
    uint32_t last;
};

using FwList = tlibc::Slot<TERV_FW_SERVICE, TERVFirewallServiceListFree>;

using RangeSet = tlibc::Slot<TLIB_PORT_RANGE, TLIBPortRangeFree>;

// Runs of separators count as one and leave no empty items: "80,, 443" split at blanks and commas
// gives "80" and "443".
Items SplitItems(const std::string &text, const char *separators)
{
    Items items;
    size_t pos = 0;
    // After the last item pos is npos, from where find_first_not_of finds nothing, which ends the
    // loop.
    while ((pos = text.find_first_not_of(separators, pos)) != std::string::npos) {
        size_t end = text.find_first_of(separators, pos);
        items.push_back(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        pos = end;
    }
    return items;
}

// The comparison is exact and minds case, which is why the entry point lowers the protocol names
// before they are looked up here.
bool Contains(const Items &items, const std::string &name)
{
    return std::find(items.begin(), items.end(), name) != items.end();
}

// A port or a range joined by the separator, each number valid, high to low
// swapped.
bool ParseItem(const std::string &raw, char separator, Span *span)
{
    std::string item = ServiceConfTrim(raw);
    size_t sep = item.find(separator);
    // Without a separator both ends are the same text, so a single port becomes a span of one.
    std::string low = item, high = item;
    if (sep != std::string::npos) {
        // An open end such as ":80" or "80:" is refused rather than read as a range.
        if (sep == 0 || sep + 1 == item.size()) return false;
        low = item.substr(0, sep);
        high = item.substr(sep + 1);
    }
    if (TERVServiceConfPortIsValid(low.c_str()) != 1 || TERVServiceConfPortIsValid(high.c_str()) != 1) return false;
    span->first = static_cast<uint32_t>(strtoul(low.c_str(), nullptr, 10));
    span->last = static_cast<uint32_t>(strtoul(high.c_str(), nullptr, 10));
    // "90:80" becomes 80 to 90, so TextOverlap can rely on first <= last.
    if (span->first > span->last) std::swap(span->first, span->last);
    return true;
}

// The tested items (":" ranges) against another user's items ("-" ranges):
// every shared part goes onto the conflict list. 1, 0, or -1 for an item
// that is not a port or range.
int TextOverlap(const Items &tested, const Items &other, TERV_SERVICE_CONF_PORT **ppConflicts)
{
    int found = 0;
    for (const std::string &t : tested) {
        Span a{};
        if (!ParseItem(t, ':', &a)) return -1;
        for (const std::string &o : other) {
            Span b{};
            if (!ParseItem(o, '-', &b)) return -1;
            // The shared part runs from the higher start to the lower end: 8000:8010 against
            // 8005-8020 gives 8005 to 8010. When the start passes the end, the two have no port in
            // common.
            uint32_t first = std::max(a.first, b.first);
            uint32_t last = std::min(a.last, b.last);
            if (first > last) continue;
            TERV_SERVICE_CONF_PORT port{};
            port.kind = TERV_SERVICE_PORT_SRC;
            port.protocol = TERV_SERVICE_PROTO_BOTH;
            port.first = first;
            port.last = last;
            port.isRange = first != last ? 1 : 0;
            // Entries added before a later item fails stay on the list, so a -1 can come with a
            // list that is not empty.
            if (TERVServiceComposePortInfo(&port, ppConflicts) != 0) return -1;
            found = 1;
        }
    }
    return found;
}

// Compares the tested ports with both port fields of each forward rule, leaving out rules whose
// service is in skip. The rule's protocol is not compared, so a shared port is reported whatever
// the protocol.
int CompareForwardRules(const Items &skip, const Items &tested, TERV_SERVICE_CONF_PORT **ppConflicts)
{
    const char *path = TERVPortForwardConfPathGet();
    struct stat st{};
    // Without the file there are no rules, hence no conflict.
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    tlibc::SzList sections(nullptr);
    int count = TLIBCFileEnumSection(path, &sections.p);
    if (count < 0) {
        syslog(LOG_ERR, "%s:%d Failed to TLIBCFileEnumSection" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
               TLIBC_ERR_ARGS);
        return -1;
    }
    int found = 0;
    for (int i = 0; i < count; ++i) {
        const char *name = TLIBCSzListGet(sections.p, i);
        tlibc::SzHash rule(nullptr);
        // The section was just enumerated, so not finding it now is an error as well.
        if (TLIBCFileGetSection(path, name, &rule.p) <= 0) {
            syslog(LOG_ERR, "%s:%d Section not found or failed to get section(%s) from %s", TLIBC_SRC_FILE,
                   __LINE__, name, path);
            return -1;
        }
        const char *service = TLIBCSzHashGetValue(rule.p, "service_id");
        // This comes before the field check, so a skipped rule may lack its ports or protocol.
        if (service != nullptr && Contains(skip, service)) continue;
        const char *protocol = TLIBCSzHashGetValue(rule.p, "protocol name");
        const char *sPort = TLIBCSzHashGetValue(rule.p, "s_port");
        const char *rPort = TLIBCSzHashGetValue(rule.p, "r_port");
        if (protocol == nullptr || sPort == nullptr || rPort == nullptr) return -1;
        for (const char *value : {sPort, rPort}) {
            int rc = TextOverlap(tested, SplitItems(value, ","), ppConflicts);
            if (rc < 0) return -1;
            found |= rc;
        }
    }
    return found;
}

Items FwItems(const TLIB_SZLIST *list)
{
    Items items;
    // A null list gives no items, so a service without destination ports conflicts with nothing.
    for (int i = 0; list != nullptr && i < list->nItem; ++i) items.push_back(TLIBCSzListGet(list, i));
    return items;
}

// Only services that share at least one protocol bit with the request are compared; a tcp-only
// service does not stand in the way of a udp port.
int CompareFirewall(const Items &skip, const Items &tested, char *szProtocols, TERV_SERVICE_CONF_PORT **ppConflicts)
{
    int bits = TERVServiceConfProtocolGet(szProtocols);
    if (bits < 0) return -1;
    FwList services;
    if (TERVFirewallServiceEnum(&services.p) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to enumerate services" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
        return -1;
    }
    int found = 0;
    for (const TERV_FW_SERVICE *s = services.p; s != nullptr; s = s->next) {
        if (Contains(skip, s->name) || (s->dstProtocol & bits) == 0) continue;
        int rc = TextOverlap(tested, FwItems(s->dstPorts), ppConflicts);
        if (rc < 0) return -1;
        found |= rc;
    }
    return found;
}

// Built-in services and the settings that hold their ports.
struct SettingRow {
    const char *name;
    // The second key is null for services with a single port setting.
    const char *keys[2];
};
constexpr SettingRow kSettings[] = {
    {"ftp", {"ftpport", "ftplowport"}},
    {"http", {"httpport", nullptr}},  // also skipped by "http_extra"
    {"dqx", {"admin_port", nullptr}},
    {"dqx_https", {"secure_admin_port", nullptr}},
    {"webdav_http", {"WebDavPort", nullptr}},
    {"webdavs_https", {"secure_WebDavPort", nullptr}},
    {"syslog_server", {"syslogport", nullptr}},
};

// Gathers the configured ports of the services not in skip into one set; a single setting that
// cannot be read fails the whole check.
int GetAllNonSkipServicePort(const Items &skip, TLIB_PORT_RANGE *pSet)
{
    for (const SettingRow &row : kSettings) {
        if (Contains(skip, row.name)) continue;
        if (strcmp(row.name, "http") == 0 && Contains(skip, "http_extra")) continue;
        for (const char *key : row.keys) {
            if (key == nullptr) continue;
            if (GetServicePort(key, pSet) != 0) {
                syslog(LOG_ERR, "%s:%d Failed to GetServicePort(), service = [%s]", TLIBC_SRC_FILE, __LINE__, key);
                return -1;
            }
        }
    }
    return 0;
}

// Works on range sets instead of items: the configured and the tested ports are intersected into
// shared, which is then joined with the conflicts found so far. The caller's list is replaced only
// after every step has succeeded, so a failure leaves it as it was.
int CompareSettings(const Items &skip, const char *szPorts, TERV_SERVICE_CONF_PORT **ppConflicts)
{
    RangeSet configured(TLIBPortRangeCreate()), tested(TLIBPortRangeCreate()), shared(TLIBPortRangeCreate());
    if (configured.p == nullptr || tested.p == nullptr || shared.p == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to TLIBPortRangeCreate()", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    if (GetAllNonSkipServicePort(skip, configured.p) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to GetAllNonSkipServicePort()", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    // The tested text may use blanks as separators as well.
    std::string text = szPorts;
    // "80 443" becomes "80,443" before the import.
    std::replace(text.begin(), text.end(), ' ', ',');
    std::replace(text.begin(), text.end(), '\t', ',');
    if (TLIBPortRangeImport(tested.p, text.c_str()) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to TLIBPortRangeImport().", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    if (TLIBPortRangeOverlap(configured.p, tested.p, shared.p) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to TLIBPortRangeOverlap()", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    // Taken from shared alone, before the merge, so that conflicts from earlier checks do not
    // count as found by this one.
    const int found = shared.p->count > 0 ? 1 : 0;
    RangeSet merged(TLIBPortRangeCreate());
    if (merged.p == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to TLIBPortRangeCreate()", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    for (TERV_SERVICE_CONF_PORT *p = *ppConflicts; p != nullptr; p = p->next) {
        TERV_SERVICE_CONF_PORT port{};
        port.isRange = 1;
        port.first = p->first;
        // last is used only when the entry is a range; a single port goes in as a range from
        // itself to itself.
        port.last = p->isRange != 0 ? p->last : p->first;
        if (TLIBPortRangeAdd(merged.p, &port) != 0) {
            syslog(LOG_ERR, "%s:%d Failed to TLIBPortRangeJoin()", TLIBC_SRC_FILE, __LINE__);
            return -1;
        }
    }
    if (TLIBPortRangeJoin(merged.p, shared.p) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to TLIBPortRangeJoin()", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    // The old entries' ports are already in merged, so their list can go.
    TERVServicePortListFree(*ppConflicts);
    *ppConflicts = merged.p->ranges;
    // The caller owns the ranges now; without clearing the pointer, merged would free them on
    // return.
    merged.p->ranges = nullptr;
    merged.p->count = 0;
    return found;
}

// The virtual-host ports of one of the web server's files; -1 on error.
int VHostPorts(const char *szPath, std::vector<int> *ports)
{
    // The limit that holds when the info file has no "maxvhost" value.
    int max = 30;
    char buf[32] = {};
    if (TLIBCFileGetKeyValue(TLIBC_INFO_FILE, "maxvhost", buf, sizeof buf, 0) > 0) {
        max = atoi(buf);
        // atoi gives 0 for text that is no number, so such a value is refused here too.
        if (max < 1 || max > 100) {
            TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
            syslog(LOG_ERR, "%s:%d wrong max vhost num: %d", TLIBC_SRC_FILE, __LINE__, max);
            return -1;
        }
    }
    // The buffer must have its full size before the call, which writes through the bare pointer
    // and is told max as the limit.
    ports->assign(static_cast<size_t>(max), 0);
    int n = TERVVHostPortGet(szPath, ports->data(), max);
    if (n < 0) {
        TLIBC_ERR_SET(TLIBC_ERR_EXEC_FAILED);
        syslog(LOG_ERR, "%s:%d TERVVHostPortGet() failed!! file[%s]", TLIBC_SRC_FILE, __LINE__, szPath);
        return -1;
    }
    // Drops the unused zero entries behind the n ports found.
    ports->resize(static_cast<size_t>(n));
    return 0;
}

// Whether one of the service's port items covers the port.
bool InFwItems(const TERV_FW_SERVICE *s, int port)
{
    for (const std::string &item : FwItems(s->dstPorts)) {
        Span span{};
        size_t dash = item.find('-');
        // strtoul stops at the dash, so "5000-5010" gives 5000 here and 5010 from the text behind
        // the dash.
        span.first = static_cast<uint32_t>(strtoul(item.c_str(), nullptr, 10));
        span.last = dash == std::string::npos ? span.first
                                              : static_cast<uint32_t>(strtoul(item.c_str() + dash + 1, nullptr, 10));
        if (static_cast<uint32_t>(port) >= span.first && static_cast<uint32_t>(port) <= span.last) return true;
    }
    return false;
}

// For each tested range and requested protocol, takes the ports in use, removes those that belong
// to the skipped services, and reports a conflict if one is left. Only the answer tells of it:
// nothing is added to a conflict list.
int CompareSockets(const Items &skip, const Items &tested, const Items &protocols)
{
    FwList services;
    if (TERVFirewallServiceEnum(&services.p) < 0) {
        TLIBC_ERR_SET(TLIBC_ERR_PORT_CONFLICT);
        syslog(LOG_ERR, "%s:%d Failed to enumerate services" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
        return -1;
    }
    struct Kind {
        const char *protocol;
        int bit;
    };
    constexpr Kind kKinds[] = {{"tcp", TERV_SERVICE_PROTO_TCP}, {"udp", TERV_SERVICE_PROTO_UDP}};
    for (const std::string &raw : tested) {
        size_t colon = raw.find(':');
        int low = atoi(raw.c_str());
        int high = colon == std::string::npos ? low : atoi(raw.c_str() + colon + 1);
        if (low > high) std::swap(low, high);
        // Text that is no number reads as 0, so an item without a usable port ends up here.
        if (low == 0 && high == 0) {
            TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
            syslog(LOG_ERR, "%s:%d Invalid Argument!!" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
            return -1;
        }
        for (const Kind &kind : kKinds) {
            if (!Contains(protocols, kind.protocol)) continue;
            // Both ends count: 8000 to 8010 makes 11 ports, and the buffer needs room for each of
            // them.
            int count = high - low + 1;
            std::vector<int> used(static_cast<size_t>(count), 0);
            // count goes in as the buffer's size and comes back as the number of ports in use; a
            // failed query is taken as none in use.
            if (TERVNetGetPortUsedInRange(used.data(), &count, low, high, kind.bit) != 0) count = 0;
            used.resize(static_cast<size_t>(count));
            for (const std::string &name : skip) {
                const struct {
                    const char *path;
                    const char *kind;
                } files[] = {{TERV_VHOST_FILE, "http"}, {TERV_VHOST_SSL_FILE, "https"}};
                for (const auto &file : files) {
                    std::vector<int> vhosts;
                    if (VHostPorts(file.path, &vhosts) != 0) return -1;
                    // A skipped "http" or "http_extra" owns the plain virtual hosts, a skipped
                    // "https" those of the SSL file.
                    const bool own = name == file.kind || (name == "http_extra" && strcmp(file.kind, "http") == 0);
                    for (int port : vhosts) {
                        if (own) {
                            // The skipped service's own virtual hosts may keep their ports, so
                            // these no longer count as used.
                            used.erase(std::remove(used.begin(), used.end(), port), used.end());
                        } else if (port >= low && port <= high) {
                            // Another kind's virtual host in the range is a conflict even when
                            // nothing listens on its port at the moment.
                            return 1;
                        }
                    }
                }
                const TERV_FW_SERVICE *own = TERVFirewallServiceFind(services.p, name.c_str());
                // A skipped service can excuse a used port only for a protocol that it uses
                // itself.
                if (own == nullptr || (own->dstProtocol & kind.bit) == 0 || own->dstPorts == nullptr) continue;
                used.erase(std::remove_if(used.begin(), used.end(), [own](int port) { return InFwItems(own, port); }),
                           used.end());
            }
            // What is left is held by something other than the skipped services.
            if (!used.empty()) return 1;
        }
    }
    return 0;
}

}  // namespace

const char *TERVPortForwardConfPathGet()
{
    return TERV_PORT_FORWARD_CONF;
}

// Runs the checks chosen by checkBits and answers 1 if one of them found a conflict, 0 if none
// did, and -1 as soon as one fails. *ppConflicts must be null or a valid list on entry, because
// the settings check walks it, frees it and puts a merged one in its place; the caller frees the
// final list.
int TERVServiceIsPortConflict(const char *szSkipNames, const char *szPorts, char *szProtocols, int checkBits,
                              TERV_SERVICE_CONF_PORT **ppConflicts)
{
    // checkBits must have at least one of the five lowest bits set and none above them.
    if (szSkipNames == nullptr || szPorts == nullptr || szProtocols == nullptr || ppConflicts == nullptr ||
        checkBits < 1 || checkBits > 31) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        syslog(LOG_ERR, "%s:%d Invalid Argument!!", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    const char *separators = " \t,";
    const Items skip = SplitItems(szSkipNames, separators);
    const Items tested = SplitItems(szPorts, separators);
    char lower[1024] = {};
    // Lowering a copy leaves the caller's text alone; anything beyond 1023 characters is cut off.
    snprintf(lower, sizeof lower, "%s", szProtocols);
    for (char *c = lower; *c != '\0'; ++c) *c = static_cast<char>(tolower(static_cast<unsigned char>(*c)));
    const Items protocols = SplitItems(lower, separators);

    int found = 0;
    int rc = 0;
    if (checkBits & TERV_PORT_CHECK_FORWARD_RULES) {
        if ((rc = CompareForwardRules(skip, tested, ppConflicts)) < 0) return -1;
        found |= rc;
    }
    if (checkBits & TERV_PORT_CHECK_FIREWALL) {
        if ((rc = CompareFirewall(skip, tested, szProtocols, ppConflicts)) < 0) return -1;
        found |= rc;
    }
    if (checkBits & TERV_PORT_CHECK_SETTINGS) {
        // Placed after the rule and firewall checks, so that their entries are merged with the
        // ones found here.
        if ((rc = CompareSettings(skip, szPorts, ppConflicts)) < 0) return -1;
        found |= rc;
    }
    if (checkBits & TERV_PORT_CHECK_SOCKETS) {
        if ((rc = CompareSockets(skip, tested, protocols)) < 0) return -1;
        found |= rc;
    }
    return found;
}
