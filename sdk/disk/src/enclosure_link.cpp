// Ordering enclosures along their cabling, and marking wide ports whose links are wrong.
#include <syslog.h>

#include "terv_enclosure.h"
#include "tlibc_check.h"

namespace {

// The server's enclosure links down through its wide ports 1 and 2; an
// expansion enclosure links up through 1 and 2 and down through 3 and 4.
constexpr int kMaxHops = 8;

// Outcome of a link check, and what the walk in TERVEnclosureEnumByValidLink does with it. Accept
// lets the walk go on. Stop means a wrong link was found and marked, so the walk ends but keeps
// the chain built so far. Fail means the check or the marking could not be done, and the whole
// call fails.
enum class Link { Fail, Accept, Stop };

// Indexes into ports, one less than the port numbers used in log messages and in remoteCode: ports
// 3 and 4 of an expansion enclosure are 2 and 3 here.
struct DownPorts {
    int a, b;
};

DownPorts DownPortsOf(const ENCLOSURE_INFO *info)
{
    return info->isInternal == 1 ? DownPorts{0, 1} : DownPorts{2, 3};
}

// A wrong link is an ordinary finding, so a mark that succeeds gives Stop; Fail is left for
// WidePortInvalidSet refusing the record or the index.
Link Mark(ENCLOSURE_INFO *info, int idx)
{
    return WidePortInvalidSet(info, idx) == 0 ? Link::Stop : Link::Fail;
}

Link MarkBoth(ENCLOSURE_INFO *info, int a, int b)
{
    return Mark(info, a) == Link::Stop ? Mark(info, b) : Link::Fail;
}

// Is the current expansion enclosure cabled from the previous one's down ports?
Link UpLinkCheck(ENCLOSURE_INFO *prev, const ENCLOSURE_INFO *cur)
{
    // The walk starts at an internal enclosure, which skips this check, so prev is set by the time
    // an expansion enclosure gets here.
    if (prev == nullptr) {
        syslog(LOG_ERR, "%s:%d Error parameter for UpLinkIsVaild().", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return Link::Fail;
    }
    if (cur->portCount < 2 || cur->ports == nullptr) {
        syslog(LOG_ERR, "%s:%d Enclosure doesn't have Link %d or Link %d", TLIBC_SRC_FILE, __LINE__, 1, 2);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return Link::Fail;
    }
    const DownPorts d = DownPortsOf(prev);
    // The codes the up ports must meet at the far end: 1 and 2 below the internal enclosure, 3 and
    // 4 below an expansion one. Wrong links are marked on the previous enclosure's down ports, not
    // on the current one's.
    const int first = prev->isInternal == 1 ? 1 : 3;
    const int second = first + 1;
    const ENCLOSURE_PORT &u0 = cur->ports[0];
    const ENCLOSURE_PORT &u1 = cur->ports[1];
    if (u0.sasAddress == 0 && u1.sasAddress == 0) return MarkBoth(prev, d.a, d.b);
    // The second up port alone is cabled, so it must come from the second down port. Below an
    // expansion enclosure remoteCode 4 is accepted, while 3 marks ports[3] of prev.
    if (u0.sasAddress == 0) return u1.remoteCode == second ? Link::Accept : Mark(prev, d.b);
    // The first up port alone, or both from the same address: the first must meet the first down
    // port and the second, if cabled, the second one. Crossed cables therefore end up marked.
    if (u1.sasAddress == 0 || u1.sasAddress == u0.sasAddress) {
        if (u0.remoteCode != first) return Mark(prev, d.a);
        if (u1.sasAddress != 0 && u1.remoteCode != second) return Mark(prev, d.b);
        return Link::Accept;
    }
    // From here the up ports lead to two different enclosures. If one of them reaches prev, the
    // down port paired with the other is marked; if neither does, both are.
    if (u0.sasAddress == prev->sasAddress) return Mark(prev, d.b);
    if (u1.sasAddress != prev->sasAddress) return MarkBoth(prev, d.a, d.b);
    return Mark(prev, d.a);
}

// Do the enclosure's down ports reach the next one's up ports 1 and 2? A
// second port alone is judged by the next enclosure's up-link check.
Link DownLinkCheck(ENCLOSURE_INFO *info)
{
    if (info == nullptr) {
        syslog(LOG_ERR, "%s:%d Error parameter for DownLinkIsVaild().", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return Link::Fail;
    }
    int count = TERVEnclosurePortCountGet(info);
    if (count < 0) {
        syslog(LOG_ERR, "%s:%d Fail to TERVEnclosurePortCountGet().", TLIBC_SRC_FILE, __LINE__);
        return Link::Fail;
    }
    const DownPorts d = DownPortsOf(info);
    // The second down port must exist, so an internal enclosure needs 2 ports and an expansion one
    // 4.
    if (count <= d.b || info->ports == nullptr) {
        syslog(LOG_ERR, "%s:%d Host doesn't have Link %d or Link %d", TLIBC_SRC_FILE, __LINE__, d.a + 1, d.b + 1);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return Link::Fail;
    }
    const ENCLOSURE_PORT &p0 = info->ports[d.a];
    const ENCLOSURE_PORT &p1 = info->ports[d.b];
    if (p0.sasAddress == 0) return Link::Accept;
    // Remembered instead of returned at once, so that the second port is still checked after a
    // wrong first one.
    bool marked = false;
    if (p0.remoteCode != 1) {
        if (Mark(info, d.a) == Link::Fail) return Link::Fail;
        marked = true;
    }
    if (p1.sasAddress != 0 && p1.remoteCode != 2) {
        if (Mark(info, d.b) == Link::Fail) return Link::Fail;
        marked = true;
    }
    if (p1.sasAddress != 0 && p1.sasAddress != p0.sasAddress) return MarkBoth(info, d.a, d.b);
    return marked ? Link::Stop : Link::Accept;
}

// The remaining enclosure cabled to the current one's down ports, or null.
ENCLOSURE_LIST *NextGet(const ENCLOSURE_INFO *prev, ENCLOSURE_LIST *remaining)
{
    if (prev == nullptr) {
        syslog(LOG_ERR, "%s:%d Error parameter for EncListNextGet().", TLIBC_SRC_FILE, __LINE__);
        return nullptr;
    }
    if (TERVEnclosureIsInternal(prev) < 0) {
        syslog(LOG_ERR, "%s:%d Fail to TERVEnclosureIsInternal().", TLIBC_SRC_FILE, __LINE__);
        return nullptr;
    }
    const DownPorts d = DownPortsOf(prev);
    // DownLinkCheck has accepted this enclosure before the walk gets here, so both down ports
    // exist and, if both are cabled, hold the same address.
    uint64_t address = prev->ports[d.a].sasAddress;
    if (address == 0) address = prev->ports[d.b].sasAddress;
    if (address == 0) return nullptr;
    for (ENCLOSURE_LIST *node = remaining; node != nullptr; node = node->next) {
        if (node->info != nullptr && node->info->sasAddress == address) return node;
    }
    return nullptr;
}

// Takes the node out of the list; false when the list is empty.
bool Remove(ENCLOSURE_LIST **list, ENCLOSURE_LIST *node)
{
    if (*list == nullptr) {
        syslog(LOG_ERR, "%s:%d Error parameter for TERVEnclosureListRemove()", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return false;
    }
    for (ENCLOSURE_LIST **at = list; *at != nullptr; at = &(*at)->next) {
        if (*at == node) {
            *at = node->next;
            // The node is about to become the end of the result. With its old next pointer the
            // result would run on into the remaining list, and both would free the same nodes.
            node->next = nullptr;
            return true;
        }
    }
    TLIBC_ERR_SET(TLIBC_ERR_NOT_EXIST);
    return false;
}

}  // namespace

int WidePortInvalidSet(ENCLOSURE_INFO *pInfo, int portIdx)
{
    if (pInfo == nullptr || portIdx < 0) {
        syslog(LOG_ERR, "%s:%d Error parameter for UpLinkIsVaild().", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    int count = TERVEnclosurePortCountGet(pInfo);
    if (count < 0) {
        syslog(LOG_ERR, "%s:%d Fail to TERVEnclosurePortCountGet().", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    if (portIdx >= count || pInfo->ports == nullptr) {
        syslog(LOG_ERR, "%s:%d Error Parameter for WidePortInvalidSet().", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    pInfo->ports[portIdx].valid = 0;
    return 0;
}

// Builds the chain by moving nodes out of the full list, one enclosure per turn: check its up
// link, move it, check its down link, look up the next among those left. Visited nodes are gone
// from that list, so cabling that loops back cannot be followed twice. *pComplete is 0 when a
// wrong link cut the chain short. Both outputs are written on success only.
int TERVEnclosureEnumByValidLink(ENCLOSURE_LIST **ppList, int *pComplete)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != ppList) || !TLIBC_ARG_CHECK(((void *)0) != pComplete)) return -1;
    ENCLOSURE_LIST *all = nullptr;
    if (TERVEnclosureListEnum(&all) != 0) {
        syslog(LOG_ERR, "%s:%d Fail to TERVEnclosureListEnum().", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    ENCLOSURE_LIST *cur = all;
    while (cur != nullptr && (cur->info == nullptr || cur->info->isInternal != 1)) cur = cur->next;
    // Without an internal enclosure the chain has no start; this counts as an empty, complete list
    // and not as an error.
    if (cur == nullptr) {
        TERVEnclosureListFree(all);
        *ppList = nullptr;
        *pComplete = 1;
        return 0;
    }

    ENCLOSURE_LIST *result = nullptr;
    ENCLOSURE_LIST **tail = &result;
    ENCLOSURE_INFO *prev = nullptr;
    int complete = 1;
    bool failed = false;
    for (int hops = 0;;) {
        int internal = TERVEnclosureIsInternal(cur->info);
        if (internal < 0) {
            syslog(LOG_ERR, "%s:%d Fail to TERVEnclosureIsInternal().", TLIBC_SRC_FILE, __LINE__);
            failed = true;
            break;
        }
        if (internal != 1) {
            Link up = UpLinkCheck(prev, cur->info);
            if (up != Link::Accept) {
                failed = up == Link::Fail;
                complete = 0;
                break;
            }
        }
        // The place of this step decides what is returned: an enclosure with a wrong up link has
        // not been moved and is left out, while one with a wrong down link is already the last of
        // the result.
        if (!Remove(&all, cur)) {
            failed = true;
            break;
        }
        *tail = cur;
        tail = &cur->next;
        Link down = DownLinkCheck(cur->info);
        if (down != Link::Accept) {
            failed = down == Link::Fail;
            complete = 0;
            break;
        }
        prev = cur->info;
        ENCLOSURE_LIST *next = all != nullptr ? NextGet(prev, all) : nullptr;
        // With kMaxHops at 8 the chain ends after nine enclosures, the internal one and eight
        // more.
        if (next == nullptr || ++hops > kMaxHops) break;
        cur = next;
    }
    if (failed) {
        syslog(LOG_ERR, "%s:%d Fail to TERVEnclosureListSort()", TLIBC_SRC_FILE, __LINE__);
        TERVEnclosureListFree(all);
        TERVEnclosureListFree(result);
        return -1;
    }
    // Enclosures the chain did not reach are still in this list and are released here.
    TERVEnclosureListFree(all);
    *ppList = result;
    *pComplete = complete;
    return 0;
}
