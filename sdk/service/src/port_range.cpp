// Port sets: made, filled from texts, joined and overlapped, and the ports of built-in service settings.
#include <syslog.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "service_conf_internal.h"
#include "terv_service_port.h"
#include "tlibc_err.h"
#include "tlibc_file_key_value.h"

// Keeps a set of ports as a linked list of ranges sorted by port number, with ranges that overlap
// or touch merged into one. Texts, other sets, overlaps and built-in service settings all reach a
// set through TLIBPortRangeAdd, which does the sorting and merging. TLIBPortRangeOverlap depends
// on that order when it walks two lists side by side. A set owns its nodes, and count follows the
// number of ranges, not of ports. The functions that fill a set do not clear it first.
TLIB_PORT_RANGE *TLIBPortRangeCreate()
{
    auto *set = static_cast<TLIB_PORT_RANGE *>(calloc(1, sizeof(TLIB_PORT_RANGE)));
    if (set == nullptr) syslog(LOG_ERR, "%s:%d Out of memory", TLIBC_SRC_FILE, __LINE__);
    return set;
}

// The nodes come from calloc in TLIBPortRangeAdd, so the list helper of the service definitions
// can free them. They have to go before the set that points to them.
void TLIBPortRangeFree(TLIB_PORT_RANGE *pSet)
{
    if (pSet == nullptr) return;
    TERVServicePortListFree(pSet->ranges);
    free(pSet);
}

// Puts a new node at its sorted place, then takes in the neighbours it overlaps or touches. The
// caller's port is not linked in, so it may live on the stack. Its kind and protocol are not
// carried over and stay 0 in the set.
int TLIBPortRangeAdd(TLIB_PORT_RANGE *pSet, TERV_SERVICE_CONF_PORT *pPort)
{
    if (pSet == nullptr || pPort == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters.", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    // This writes to the caller's port. The comparisons below use both ends, so a single port
    // needs last equal to first.
    if (pPort->isRange == 0) pPort->last = pPort->first;
    TERV_SERVICE_CONF_PORT **link = &pSet->ranges;
    // Ranges that end more than one port before the new one stay in front.
    while (*link != nullptr && (*link)->last + 1 < pPort->first) link = &(*link)->next;
    auto *node = static_cast<TERV_SERVICE_CONF_PORT *>(calloc(1, sizeof(TERV_SERVICE_CONF_PORT)));
    if (node == nullptr) {
        syslog(LOG_ERR, "%s:%d Out of memory", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    // With 80-90 in the set, adding 91 stops at that range because 90 + 1 is not below 91. The new
    // node then starts at 80, and the loop below removes the old range, leaving 80-91.
    node->first = *link != nullptr ? std::min(pPort->first, (*link)->first) : pPort->first;
    node->last = pPort->last;
    node->next = *link;
    *link = node;
    pSet->count++;
    // The + 1 also joins ranges that only touch. Adding 91-94 to 80-90 and 95-99 gives one range,
    // 80-99, and count goes from 3 back to 1.
    while (node->next != nullptr && node->next->first <= node->last + 1) {
        TERV_SERVICE_CONF_PORT *merged = node->next;
        node->last = std::max(node->last, merged->last);
        node->next = merged->next;
        free(merged);
        pSet->count--;
    }
    // Worked out from the merged ends, not from the caller's flag: 80 joined with 81 becomes a
    // range, while 80:80 becomes a single port.
    node->isRange = node->first != node->last ? 1 : 0;
    return 0;
}

// Takes a text such as "80,443,8000:8010". Blank items are skipped, so an empty text succeeds and
// adds nothing. Ports added before a failure stay in the set.
int TLIBPortRangeImport(TLIB_PORT_RANGE *pSet, const char *szText)
{
    if (pSet == nullptr || szText == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters.", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    std::string text = szText;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        std::string item = ServiceConfTrim(text.substr(start, end - start));
        // For the last item end is text.size(), so start moves one past it and the loop ends.
        start = end + 1;
        if (item.empty()) continue;
        TERV_SERVICE_CONF_PORT port{};
        size_t colon = item.find(':');
        port.first = static_cast<uint32_t>(strtoul(item.c_str(), nullptr, 10));
        if (colon != std::string::npos) {
            port.isRange = 1;
            port.last = static_cast<uint32_t>(strtoul(item.c_str() + colon + 1, nullptr, 10));
        }
        if (TLIBPortRangeAdd(pSet, &port) != 0) {
            syslog(LOG_ERR, "%s:%d Failed to TLIBPortRangeAdd().", TLIBC_SRC_FILE, __LINE__);
            return -1;
        }
    }
    return 0;
}

int TLIBPortRangeJoin(TLIB_PORT_RANGE *pSet, const TLIB_PORT_RANGE *pOther)
{
    if (pSet == nullptr || pOther == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters.", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    for (const TERV_SERVICE_CONF_PORT *r = pOther->ranges; r != nullptr; r = r->next) {
        TERV_SERVICE_CONF_PORT port{};
        // Set even for a single port, since TLIBPortRangeAdd would otherwise overwrite last with
        // first. It works the flag out again for the stored node.
        port.isRange = 1;
        port.first = r->first;
        port.last = r->last;
        if (TLIBPortRangeAdd(pSet, &port) != 0) {
            syslog(LOG_ERR, "%s:%d Failed to TLIBPortRangeAdd().", TLIBC_SRC_FILE, __LINE__);
            return -1;
        }
    }
    return 0;
}

int TLIBPortRangeOverlap(const TLIB_PORT_RANGE *pA, const TLIB_PORT_RANGE *pB, TLIB_PORT_RANGE *pResult)
{
    if (pA == nullptr || pB == nullptr || pResult == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters.", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    const TERV_SERVICE_CONF_PORT *a = pA->ranges;
    const TERV_SERVICE_CONF_PORT *b = pB->ranges;
    while (a != nullptr && b != nullptr) {
        // The shared part runs from the higher start to the lower end: 80-90 and 85-100 share
        // 85-90. For 80-90 and 95-100 this gives 95 and 90, so nothing is added.
        uint32_t first = std::max(a->first, b->first);
        uint32_t last = std::min(a->last, b->last);
        if (first <= last) {
            TERV_SERVICE_CONF_PORT port{};
            port.isRange = 1;
            port.first = first;
            port.last = last;
            if (TLIBPortRangeAdd(pResult, &port) != 0) {
                syslog(LOG_ERR, "%s:%d Failed to TLIBPortRangeAdd().", TLIBC_SRC_FILE, __LINE__);
                return -1;
            }
        }
        // The range that ends first can share nothing more.
        if (a->last < b->last) {
            a = a->next;
        } else {
            b = b->next;
        }
    }
    return 0;
}

namespace {

// 1 with the value, 0 when the key is not set, -1 on a read error (logged).
int ReadSetting(const char *szKey, std::string *value)
{
    char buf[64] = {};
    int rc = TLIBCFileGetKeyValue(TLIBC_INFO_FILE, szKey, buf, sizeof buf, 0);
    if (rc < 0) {
        syslog(LOG_ERR, "%s:%d Failed to get [%s] info from [%s].", TLIBC_SRC_FILE, __LINE__, szKey,
               TLIBC_INFO_FILE);
        return -1;
    }
    if (rc == 0) return 0;
    *value = buf;
    return 1;
}

}  // namespace

int GetServicePort(const char *szKey, TLIB_PORT_RANGE *pSet)
{
    if (szKey == nullptr || pSet == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters.", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    TERV_SERVICE_CONF_PORT port{};
    std::string key = szKey;
    // Either FTP key stands for the whole range: with ftplowport 1025 and ftphighport 2048, both
    // add 1025-2048.
    if (key == "ftplowport" || key == "ftphighport") {
        std::string low, high;
        int lowRc = ReadSetting("ftplowport", &low);
        if (lowRc < 0) return -1;
        int highRc = ReadSetting("ftphighport", &high);
        if (highRc < 0) return -1;
        if (highRc == 0) return 0;
        if (TERVServiceConfPortIsValid(low.c_str()) != 1 || TERVServiceConfPortIsValid(high.c_str()) != 1) return -1;
        port.isRange = 1;
        port.first = static_cast<uint32_t>(strtoul(low.c_str(), nullptr, 10));
        port.last = static_cast<uint32_t>(strtoul(high.c_str(), nullptr, 10));
    } else {
        std::string value;
        int rc = ReadSetting(szKey, &value);
        // A setting that is not set returns 0 and leaves the set unchanged, so 0 does not prove
        // that a port was added.
        if (rc <= 0) return rc;
        if (TERVServiceConfPortIsValid(value.c_str()) != 1) return -1;
        port.first = static_cast<uint32_t>(strtoul(value.c_str(), nullptr, 10));
    }
    if (TLIBPortRangeAdd(pSet, &port) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to TLIBPortRangeAdd().", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    return 0;
}
