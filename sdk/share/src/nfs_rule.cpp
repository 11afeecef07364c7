// NFS rule records: read from an exports file, mapped between their two forms, and freed.
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "nfs_export_lib.h"
#include "terv_nfs.h"
#include "tlibc_err.h"
#include "tlibc_str.h"

namespace {

// Serves both rule forms, since each has a pClient list linked by pNext. The rule and its clients
// must be separate heap blocks, as RuleMap and TERVNFSExtRuleGet allocate them.
template <class Rule>
void RuleFree(Rule *rule)
{
    // Null is accepted, so callers can free the result of a mapping that had no rule.
    if (rule == nullptr) return;
    for (auto *c = rule->pClient; c != nullptr;) {
        // The link is read before the client that holds it is freed.
        auto *next = c->pNext;
        free(c);
        c = next;
    }
    free(rule);
}

// A new rule of the other form with the same path and clients in order;
// fill(to, from) copies one client's fields.
template <class To, class From, class Fill>
int RuleMap(const From *from, To **ppTo, Fill &&fill)
{
    if (from == nullptr || ppTo == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad paramters", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // Zeroed memory gives a null client list, so the rule can be freed by RuleFree at any point
    // while it is being built, and a source without clients gives a valid empty rule.
    auto *to = static_cast<To *>(calloc(1, sizeof(To)));
    if (to == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to allocate memory", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    snprintf(to->szPath, sizeof to->szPath, "%s", from->szPath);
    // tail points at the slot the next client goes into, first the rule's pClient and then each
    // client's pNext, which keeps the order without a special case for the first.
    auto **tail = &to->pClient;
    for (const auto *c = from->pClient; c != nullptr; c = c->pNext) {
        using Client = std::remove_pointer_t<std::remove_pointer_t<decltype(tail)>>;
        auto *n = static_cast<Client *>(calloc(1, sizeof(Client)));
        if (n == nullptr) {
            syslog(LOG_ERR, "%s:%d Failed to allocate memory for: errno=%m", TLIBC_SRC_FILE, __LINE__);
            TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
            // The clients linked so far go with the rule; *ppTo has not been touched.
            RuleFree(to);
            return -1;
        }
        snprintf(n->szHost, sizeof n->szHost, "%s", c->szHost);
        n->privilege = c->privilege;
        n->squash = c->squash;
        n->sync = c->sync;
        // The fields common to both forms are copied above; fill adds what only the target form
        // has.
        fill(n, c);
        *tail = n;
        tail = &n->pNext;
    }
    *ppTo = to;
    return 0;
}

// The table ends at the first zero flavour or at TERV_EXP_SEC_MAX, so a full table needs no end
// mark.
bool HasFlavour(const TERV_EXPORT_ENTRY &e, int flavour)
{
    for (int i = 0; i < TERV_EXP_SEC_MAX && e.sec[i].flavour != 0; ++i)
        if (e.sec[i].flavour == flavour) return true;
    return false;
}

}  // namespace

void TERVNFSRuleFree(TERV_NFS_RULE *pRule)
{
    RuleFree(pRule);
}

void TERVNFSExtRuleFree(TERV_NFS_EXT_RULE *pRule)
{
    RuleFree(pRule);
}

int TERVNFSMapRuleToExtRule(const TERV_NFS_RULE *pRule, TERV_NFS_EXT_RULE **ppExt)
{
    // The basic form knows no security flavours or port option. The extended one gets sys alone,
    // which is later written as "sec=sys", and keeps to secure ports.
    return RuleMap(pRule, ppExt, [](TERV_NFS_EXT_CLIENT *to, const TERV_NFS_CLIENT *) {
        to->insecure = 0;
        to->secKrb5 = 0;
        to->secKrb5i = 0;
        to->secKrb5p = 0;
        to->secSys = 1;
    });
}

int TERVNFSMapExtRuleToRule(const TERV_NFS_EXT_RULE *pExt, TERV_NFS_RULE **ppRule)
{
    // Nothing is left to fill in: the insecure and sec fields have no place in the basic form, so
    // mapping there and back loses them.
    return RuleMap(pExt, ppRule, [](TERV_NFS_CLIENT *, const TERV_NFS_EXT_CLIENT *) {});
}

int TERVNFSExtRuleGet(const char *szFile, const char *szPath, TERV_NFS_EXT_RULE **ppRule)
{
    // Returns 1 with a rule the caller must free, 0 when the path has no clients in the file, and
    // -1 on an error; *ppRule is set only for 1. Keys of the map are exempt from the "/volume"
    // rule.
    if (szFile == nullptr || szFile[0] == '\0' || szPath == nullptr || ppRule == nullptr ||
        (strcmp(szFile, TERV_NFS_EXPORTS_MAP) != 0 && !tlibc::StartsWith(szPath, "/volume"))) {
        syslog(LOG_ERR, "%s:%d Bad paramters: szTargetPath=%s", TLIBC_SRC_FILE, __LINE__,
               szPath != nullptr ? szPath : "(null)");
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    auto *rule = static_cast<TERV_NFS_EXT_RULE *>(calloc(1, sizeof(TERV_NFS_EXT_RULE)));
    if (rule == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to allocate memory for: errno=%m", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    snprintf(rule->szPath, sizeof rule->szPath, "%s", szPath);
    TERV_NFS_EXT_CLIENT **tail = &rule->pClient;
    const bool ok = terv_share::ForEachEntry(szFile, [&](const TERV_EXPORT_ENTRY &e) {
        // Returning true passes over an entry of another path; false, used below when memory runs
        // out, ends the walk as failed.
        if (strcmp(e.path, szPath) != 0) return true;
        auto *c = static_cast<TERV_NFS_EXT_CLIENT *>(calloc(1, sizeof(TERV_NFS_EXT_CLIENT)));
        if (c == nullptr) {
            syslog(LOG_ERR, "%s:%d Failed to allocate memory for: errno=%m", TLIBC_SRC_FILE, __LINE__);
            TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
            return false;
        }
        snprintf(c->szHost, sizeof c->szHost, "%s", e.host);
        c->privilege = (e.flags & TERV_EXP_READ_ONLY) ? 0 : 1;
        // The reverse of EntryOfClient: no root_squash gives 0, root_squash with uid 1024 gives 1,
        // and with any other uid, such as 1025, gives 2.
        c->squash = (e.flags & TERV_EXP_ROOT_SQUASH) == 0 ? 0 : e.anonUid == 1024 ? 1 : 2;
        c->sync = (e.flags & TERV_EXP_ASYNC) ? 0 : 1;
        c->insecure = (e.flags & TERV_EXP_INSECURE_PORT) ? 1 : 0;
        // An entry without a sec= list gets 0 in all four fields, and is written back without one.
        c->secSys = HasFlavour(e, TERV_EXP_SEC_SYS);
        c->secKrb5 = HasFlavour(e, TERV_EXP_SEC_KRB5);
        c->secKrb5i = HasFlavour(e, TERV_EXP_SEC_KRB5I);
        c->secKrb5p = HasFlavour(e, TERV_EXP_SEC_KRB5P);
        *tail = c;
        tail = &c->pNext;
        return true;
    });
    // A failed walk also frees the clients gathered before it; a finished walk that found none is
    // 0, not an error.
    if (!ok || rule->pClient == nullptr) {
        RuleFree(rule);
        return ok ? 0 : -1;
    }
    *ppRule = rule;
    return 1;
}

int TERVNFSRuleGet(const char *szFile, const char *szPath, TERV_NFS_RULE **ppRule)
{
    // The path must begin with "/volume" even when szFile is the map, unlike in TERVNFSExtRuleGet.
    if (ppRule == nullptr || szPath == nullptr || !tlibc::StartsWith(szPath, "/volume")) {
        syslog(LOG_ERR, "%s:%d Bad paramters: szTargetPath=%s", TLIBC_SRC_FILE, __LINE__,
               szPath != nullptr ? szPath : "(null)");
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    TERV_NFS_EXT_RULE *ext = nullptr;
    const int found = TERVNFSExtRuleGet(szFile, szPath, &ext);
    // 0 and -1 are handed on as they are; ext is only set for 1.
    if (found != 1) return found;
    const int rc = TERVNFSMapExtRuleToRule(ext, ppRule);
    // The extended rule is only an intermediate and is freed before rc is looked at, so both
    // outcomes release it.
    TERVNFSExtRuleFree(ext);
    if (rc != 0) {
        syslog(LOG_ERR, "%s:%d TERVNFSMapExtRuleToRule faild", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    return 1;
}
