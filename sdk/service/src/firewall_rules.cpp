// The firewall rules of a network adapter, read from its rule file, and whether a service exists.
#include <dirent.h>
#include <sys/stat.h>
#include <syslog.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "terv_firewall.h"
#include "tlibc_err.h"
#include "tlibc_file_section.h"
#include "tlibc_raii.h"
#include "tlibc_str.h"

namespace {

// Loads one adapter's rule file into a heap record holding a linked list of rules, and searches
// the rules of a whole directory for a service name. TERVFirewallRuleGetByAdapter builds the path
// and hands an existing file to ReadRuleFile, which lists the known services once and passes them
// to ReadRule for each rule section, where FilterPorts removes unknown names.
// TERVFirewallServCheckExist runs the same load for the entries of TERV_FIREWALL_DIR, so it sees
// the filtered rules and not the raw text. A returned record belongs to the caller, who releases
// it with TERVFirewallAdapterRulesFree.
constexpr int kServicesBuffer = 1024;
constexpr char kSysPrefix[] = "SYS:";
constexpr size_t kSysPrefixLen = sizeof kSysPrefix - 1;

bool IsSys(const char *ports)
{
    return strncmp(ports, kSysPrefix, kSysPrefixLen) == 0;
}

// The service names of a "SYS:" value; false when it holds none.
bool SysNames(const char *ports, std::vector<std::string> *names)
{
    // strtok_r writes terminators into its input, so the split runs on a copy. Empty parts vanish:
    // "SYS:ssh,,http" gives "ssh" and "http", while "SYS:,," gives no name.
    std::string rest = ports + kSysPrefixLen;
    char *save = nullptr;
    for (char *name = strtok_r(rest.data(), ",", &save); name != nullptr; name = strtok_r(nullptr, ",", &save)) {
        names->push_back(name);
    }
    return !names->empty();
}

// The "ports" value as the rule keeps it: "SYS:" lists lose the names that
// are no service; false when no name remains.
bool FilterPorts(const char *ports, TERV_FW_SERVICE *services, std::string *out)
{
    *out = ports;
    // Plain port values pass unchanged and unchecked; only service lists are compared with the
    // known names.
    if (!IsSys(ports)) return true;
    std::vector<std::string> names;
    // A list without a single name is logged and kept as it stands, unlike a list whose names are
    // all unknown, which drops the rule.
    if (!SysNames(ports, &names)) {
        syslog(LOG_ERR, "%s:%d failed to strtok [%s] errno=%m", TLIBC_SRC_FILE, __LINE__, ports);
        return true;
    }
    std::string kept;
    for (const std::string &name : names) {
        // Names must match exactly, spaces included, and it does not matter whether the service is
        // enabled. With ssh and http known, "SYS:ssh,foo,http" becomes "SYS:ssh,http".
        if (TERVFirewallServiceFind(services, name.c_str()) == nullptr) continue;
        if (!kept.empty()) kept += ",";
        kept += name;
    }
    if (kept.empty()) return false;
    *out = kSysPrefix + kept;
    return true;
}

// One "RULE_<id>" section, or null when it is dropped.
TERV_FW_RULES *ReadRule(const char *section, const TLIB_SZHASH *fields, TERV_FW_SERVICE *services)
{
    const char *ports = TLIBCSzHashGetValue(fields, "ports");
    const char *enabled = TLIBCSzHashGetValue(fields, "enabled");
    const char *source = TLIBCSzHashGetValue(fields, "source");
    const char *protocol = TLIBCSzHashGetValue(fields, "protocol");
    const char *allow = TLIBCSzHashGetValue(fields, "allow");
    // A rule that lacks one of these fields is dropped; no defaults are filled in.
    if (ports == nullptr || enabled == nullptr || source == nullptr || protocol == nullptr || allow == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to get rule field", TLIBC_SRC_FILE, __LINE__);
        return nullptr;
    }
    int id = 0;
    // The conversion count tells a missing number from a real 0: "RULE_12" gives 1 and id 12,
    // "RULE_x" gives 0 and drops the rule.
    int got = sscanf(section, "RULE_%d", &id);
    if (got != 1) {
        syslog(LOG_ERR, "%s:%d Failed to parse id from '%s', ret = %d", TLIBC_SRC_FILE, __LINE__, section, got);
        return nullptr;
    }
    std::string kept;
    // Filtering comes before the allocation, so a rule dropped here leaves nothing to free.
    if (!FilterPorts(ports, services, &kept)) return nullptr;
    TERV_FW_RULES *rule = nullptr;
    if (TERVFirewallBufRuleInit(&rule) != 0) return nullptr;
    // The buffer comes zeroed from TERVFirewallBufRuleInit, so the text is appended to an empty
    // string. Pointer and size go in by address, so use the rule's fields afterwards, not earlier
    // copies of them.
    if (TLIBCStrCat(&rule->services, &rule->cbServices, kept.c_str()) < 0) {
        TERVFirewallBufRuleFree(rule);
        return nullptr;
    }
    rule->id = id;
    rule->enabled = atoi(enabled) != 0 ? 1 : 0;
    snprintf(rule->source, sizeof rule->source, "%s", source);
    // Zero, negative and non-numeric values fall back to 1: "2" stays 2, "abc" becomes 1.
    rule->protocol = atoi(protocol) > 0 ? atoi(protocol) : 1;
    rule->allow = atoi(allow);
    return rule;
}

// Reads the sections of an existing rule file into the record; false when
// the services or the sections cannot be listed.
bool ReadRuleFile(const char *path, TERV_FW_ADAPTER_RULES *record)
{
    TERV_FW_SERVICE *services = nullptr;
    int nServices = TERVFirewallServiceEnum(&services);
    tlibc::Owner<TERV_FW_SERVICE, TERVFirewallServiceListFree> own(services);
    // With no services to compare against, the names in "SYS:" lists would all look unknown and
    // their rules would be lost, so an empty result fails the whole load.
    if (nServices <= 0) {
        syslog(LOG_ERR, "%s:%d Failed to enum services, ret=%d", TLIBC_SRC_FILE, __LINE__, nServices);
        return false;
    }
    tlibc::SzList sections(TLIBCSzListAlloc(1024));
    if (sections.p == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to TLIBCSzListAlloc, errno=0X%X", TLIBC_SRC_FILE, __LINE__, TLIBCErrGet());
        return false;
    }
    int count = TLIBCFileEnumSection(path, &sections.p);
    if (count < 0) {
        syslog(LOG_ERR, "%s:%d Failed to TLIBCFileEnumSection %s, errno=0X%X", TLIBC_SRC_FILE, __LINE__, path,
               TLIBCErrGet());
        return false;
    }
    // Points at the link to fill next, which keeps the rules in section order and needs no special
    // case for the first one.
    TERV_FW_RULES **tail = &record->rules;
    for (int i = 0; i < count; ++i) {
        const char *name = TLIBCSzListGet(sections.p, i);
        if (name == nullptr) continue;
        tlibc::SzHash fields(TLIBCSzHashAlloc(1024));
        int nFields = fields.p == nullptr ? -1 : TLIBCFileGetSection(path, name, &fields.p);
        // A section that is empty or cannot be read is skipped, and the rest of the file still
        // loads.
        if (nFields <= 0) {
            syslog(LOG_ERR, "%s:%d failed to TLIBCFileGetSection, path: %s, section name: %s, nFields: %d, "
                   "terv_error=[%X]\n", TLIBC_SRC_FILE, __LINE__, path, name, nFields, TLIBCErrGet());
            continue;
        }
        if (strncmp(name, "ADAPTER", 7) == 0) {
            // Without a "policy" key the record keeps the 0 that calloc gave it.
            if (const char *policy = TLIBCSzHashGetValue(fields.p, "policy")) record->policy = atoi(policy);
        } else if (strncmp(name, "RULE", 4) == 0) {
            if (TERV_FW_RULES *rule = ReadRule(name, fields.p, services)) {
                *tail = rule;
                tail = &rule->next;
            }
        } else {
            syslog(LOG_ERR, "%s:%d unknown section name=[%s]", TLIBC_SRC_FILE, __LINE__, name);
        }
    }
    return true;
}

}  // namespace

int TERVFirewallBufRuleInit(TERV_FW_RULES **ppRule)
{
    // The caller's pointer must be null on entry, so a rule it already holds cannot be overwritten
    // and lost.
    if (ppRule == nullptr || *ppRule != nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    auto *rule = static_cast<TERV_FW_RULES *>(calloc(1, sizeof(TERV_FW_RULES)));
    char *services = static_cast<char *>(calloc(1, kServicesBuffer));
    // One check covers both allocations: free accepts null, so whichever one succeeded is
    // released.
    if (rule == nullptr || services == nullptr) {
        free(rule);
        free(services);
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    rule->services = services;
    rule->cbServices = kServicesBuffer;
    *ppRule = rule;
    return 0;
}

// Frees the whole chain from pList on. To free a single rule its next must be null, as it is
// straight after TERVFirewallBufRuleInit.
void TERVFirewallBufRuleFree(TERV_FW_RULES *pList)
{
    while (pList != nullptr) {
        TERV_FW_RULES *next = pList->next;
        free(pList->services);
        free(pList);
        pList = next;
    }
}

void TERVFirewallAdapterRulesFree(TERV_FW_ADAPTER_RULES *pRules)
{
    if (pRules == nullptr) return;
    TERVFirewallBufRuleFree(pRules->rules);
    free(pRules);
}

// Returns the number of rules kept, or -1 with *ppRules left untouched. A result of 0 also hands
// over a record that must be freed.
int TERVFirewallRuleGetByAdapter(const char *szDir, const char *szAdapter, TERV_FW_ADAPTER_RULES **ppRules)
{
    if (szDir == nullptr || szAdapter == nullptr || ppRules == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        syslog(LOG_ERR, "%s:%d Bad parameters", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    auto *record = static_cast<TERV_FW_ADAPTER_RULES *>(calloc(1, sizeof(TERV_FW_ADAPTER_RULES)));
    if (record == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    char path[256];
    // snprintf returns the length it needed, so 256 or more means the path was cut and could name
    // another file; 255 characters still fit.
    if (snprintf(path, sizeof path, "%s/%s.conf", szDir, szAdapter) >= static_cast<int>(sizeof path)) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        syslog(LOG_ERR, "%s:%d Bad parameters", TLIBC_SRC_FILE, __LINE__);
        free(record);
        return -1;
    }
    struct stat st{};
    // Any stat failure counts as "no rules". The record handed back is all zero, and its adapter
    // name is empty too, because the name is copied only after this point.
    if (stat(path, &st) != 0) {
        *ppRules = record;
        return 0;
    }
    snprintf(record->adapter, sizeof record->adapter, "%s", szAdapter);
    if (!ReadRuleFile(path, record)) {
        // Logged before the error is replaced by the general TLIBC_ERR_FAILED, so the log keeps
        // the detailed code.
        syslog(LOG_ERR, "%s:%d Failed to enum firewall info of %s, errno=0x%X", TLIBC_SRC_FILE, __LINE__, szAdapter,
               TLIBCErrGet());
        TLIBC_ERR_SET(TLIBC_ERR_FAILED);
        TERVFirewallAdapterRulesFree(record);
        return -1;
    }
    int count = 0;
    for (const TERV_FW_RULES *rule = record->rules; rule != nullptr; rule = rule->next) ++count;
    *ppRules = record;
    return count;
}

// Returns 1 at the first rule that names the service, 0 when none does and -1 on an error met
// before a match. The enabled and allow values of a rule are not consulted. A name absent from the
// service list gives 0 even if a file contains it, since the load has filtered it out.
int TERVFirewallServCheckExist(const char *szService)
{
    if (szService == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    dirent **entries = nullptr;
    int n = scandir(TERV_FIREWALL_DIR, &entries, nullptr, alphasort);
    if (n < 0) {
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return -1;
    }
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) {
        if (strcmp(entries[i]->d_name, ".") != 0 && strcmp(entries[i]->d_name, "..") != 0) {
            names.push_back(entries[i]->d_name);
        }
        // scandir allocates each entry as well as the array, so both are freed once the names are
        // copied.
        free(entries[i]);
    }
    free(entries);
    if (names.empty()) {
        TLIBC_ERR_SET(TLIBC_ERR_NOT_EXIST);
        return -1;
    }
    for (const std::string &entry : names) {
        // The text before ".conf" is the adapter name: "eth0.conf" gives 4 and "eth0". An entry
        // without it ends the whole search with -1.
        size_t suffix = entry.find(".conf");
        if (suffix == std::string::npos) {
            TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
            syslog(LOG_ERR, "%s:%d Configure file should has suffix \".conf\"" TLIBC_ERR_FMT, TLIBC_SRC_FILE,
                   __LINE__, TLIBC_ERR_ARGS);
            return -1;
        }
        TERV_FW_ADAPTER_RULES *rules = nullptr;
        if (TERVFirewallRuleGetByAdapter(TERV_FIREWALL_DIR, entry.substr(0, suffix).c_str(), &rules) < 0) {
            syslog(LOG_ERR, "%s:%d Failed to get rule from adaptor" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
                   TLIBC_ERR_ARGS);
            return -1;
        }
        // Owned inside the loop, so each record is released before the next file is read and on
        // the early returns below.
        tlibc::Owner<TERV_FW_ADAPTER_RULES, TERVFirewallAdapterRulesFree> own(rules);
        for (const TERV_FW_RULES *rule = rules->rules; rule != nullptr; rule = rule->next) {
            if (rule->services == nullptr) {
                TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
                return -1;
            }
            if (!IsSys(rule->services)) continue;
            std::vector<std::string> used;
            // A list without names gets through FilterPorts, but here it is an error that ends the
            // search.
            if (!SysNames(rule->services, &used)) {
                TLIBC_ERR_SET(TLIBC_ERR_BAD_FORMAT);
                syslog(LOG_ERR, "%s:%d failed to strtok [%s]" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
                       rule->services, TLIBC_ERR_ARGS);
                return -1;
            }
            for (const std::string &name : used) {
                if (name == szService) return 1;
            }
        }
    }
    return 0;
}
