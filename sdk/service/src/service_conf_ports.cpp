// The port and protocol texts of service definitions: checked, parsed and written back.
#include <syslog.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "service_conf_internal.h"
#include "terv_service_conf.h"
#include "tlibc_err.h"
#include "tlibc_str.h"

namespace {

// Converts between port texts such as "80,8000:8010/tcp" and lists of port nodes, and offers the
// known protocols by index. Parsing splits at the slash, reads the protocols first, then makes one
// node per port item, giving them all the same protocol bits. Writing back needs that same
// agreement, since the text has room for one protocol part. The protocol table serves parsing,
// writing and the index functions alike, and the trim and port checks are also used by the other
// service code.
struct ProtocolRow {
    int bit;
    const char *name;
};
// The row order fixes both the written order, "tcp,udp", and the public indexes. A new row also
// needs its bit in TERV_SERVICE_PROTO_BOTH, which the checks below use as the mask of known
// protocols.
constexpr ProtocolRow kProtocols[] = {{TERV_SERVICE_PROTO_TCP, "tcp"}, {TERV_SERVICE_PROTO_UDP, "udp"}};
constexpr int kProtocolCount = sizeof kProtocols / sizeof kProtocols[0];

// The check comes first, so strtoul sees only digits and a value that fits. On failure *port is
// left alone.
bool ParsePort(const std::string &text, uint32_t *port)
{
    if (TERVServiceConfPortIsValid(text.c_str()) != 1) return false;
    *port = static_cast<uint32_t>(strtoul(text.c_str(), nullptr, 10));
    return true;
}

}  // namespace

std::string ServiceConfTrim(const std::string &text)
{
    const char *blanks = " \t\r\n";
    size_t begin = text.find_first_not_of(blanks);
    if (begin == std::string::npos) return "";
    // For " 80 " begin is 1 and the last kept position is 2, so the length is 2 - 1 + 1 = 2.
    return text.substr(begin, text.find_last_not_of(blanks) - begin + 1);
}

// Accepts digits only, from 0 to 65535, and leading zeros are fine. Returns 1 or 0, not the 0 or
// -1 of most functions here, and logs a refusal.
int TERVServiceConfPortIsValid(const char *szText)
{
    bool ok = szText != nullptr && *szText != '\0';
    unsigned long value = 0;
    for (const char *p = szText; ok && *p != '\0'; ++p) {
        if (!isdigit(static_cast<unsigned char>(*p))) {
            ok = false;
        } else {
            value = value * 10 + static_cast<unsigned long>(*p - '0');
            // Testing after each digit stops the loop early, so value cannot overflow however long
            // the text is: it never exceeds 655359.
            if (value > 65535) ok = false;
        }
    }
    if (ok) return 1;
    TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
    syslog(LOG_ERR, "%s:%d illegal ports number, port=%s, terverr=" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
           szText == nullptr ? "(null)" : szText, TLIBC_ERR_ARGS);
    return 0;
}

// Returns the protocol bits, or -1 for an unknown name. A null or blank text means both protocols.
// The caller's buffer is rewritten trimmed and in lower case, so it must be writable.
int TERVServiceConfProtocolGet(char *szText)
{
    if (szText == nullptr) return TERV_SERVICE_PROTO_BOTH;
    std::string text = ServiceConfTrim(szText);
    for (char &c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    // The trimmed text is never longer than the original, so it fits back with its NUL.
    memcpy(szText, text.c_str(), text.size() + 1);
    if (text.empty()) return TERV_SERVICE_PROTO_BOTH;
    int bits = 0;
    for (const std::string &raw : tlibc::Split(text, ',')) {
        std::string item = ServiceConfTrim(raw);
        int bit = 0;
        for (const ProtocolRow &row : kProtocols) {
            if (item == row.name) bit = row.bit;
        }
        if (bit == 0) {
            TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
            return -1;
        }
        bits |= bit;
    }
    return bits;
}

int TERVServiceConfPortsGet(const char *szText, uint32_t kind, TERV_SERVICE_CONF_PORT **ppList)
{
    // *ppList must be null on entry: the result is stored there, not joined to an existing list.
    if (szText == nullptr || ppList == nullptr || *ppList != nullptr || kind > TERV_SERVICE_PORT_DST) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    std::string text = szText;
    size_t slash = text.find('/');
    // Without a slash, slash is npos and substr takes the whole text. The protocol then stays at
    // both.
    std::string ports = ServiceConfTrim(text.substr(0, slash));
    int protocol = TERV_SERVICE_PROTO_BOTH;
    if (slash != std::string::npos) {
        std::string protoText = ServiceConfTrim(text.substr(slash + 1));
        protocol = TERVServiceConfProtocolGet(protoText.data());
        if (protocol < 0) {
            syslog(LOG_ERR,
                   "%s:%d protocol format error (%.63s)! It should be \"tcp\" or \"udp\" or \"tcp,udp\", "
                   "terverr=" TLIBC_ERR_FMT,
                   TLIBC_SRC_FILE, __LINE__, protoText.c_str(), TLIBC_ERR_ARGS);
            return -1;
        }
    }
    if (ports.empty() || (protocol & TERV_SERVICE_PROTO_BOTH) == 0) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    TERV_SERVICE_CONF_PORT *list = nullptr;
    for (const std::string &raw : tlibc::Split(ports, ',')) {
        std::string item = ServiceConfTrim(raw);
        if (item.empty()) continue;
        auto *node = static_cast<TERV_SERVICE_CONF_PORT *>(calloc(1, sizeof(TERV_SERVICE_CONF_PORT)));
        if (node == nullptr) {
            TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
            syslog(LOG_ERR, "%s:%d Failed to allocate for service, terverr=" TLIBC_ERR_FMT, TLIBC_SRC_FILE,
                   __LINE__, TLIBC_ERR_ARGS);
            TERVServicePortListFree(list);
            return -1;
        }
        node->kind = kind;
        node->protocol = protocol;
        // Linked before its ports are parsed, so one free call on a failure covers this node too.
        // Linking at the front reverses the order: "80,443" gives 443, 80.
        node->next = list;
        list = node;
        size_t colon = item.find(':');
        bool ok;
        if (colon != std::string::npos) {
            node->isRange = 1;
            // The two halves are not trimmed, so "80 :90" is refused, as is "80:" with its empty
            // end. The order of the ends is not checked here.
            ok = ParsePort(item.substr(0, colon), &node->first) && ParsePort(item.substr(colon + 1), &node->last);
        } else {
            ok = ParsePort(item, &node->first);
        }
        if (!ok) {
            TERVServicePortListFree(list);
            return -1;
        }
    }
    // Happens when the items were all blank, as in ",".
    if (list == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    *ppList = list;
    return 0;
}

int TERVServiceConfPortsToStr(const TERV_SERVICE_CONF_PORT *pList, char *szPorts, int cbPorts, char *szProto,
                              int cbProto)
{
    if (pList == nullptr || szPorts == nullptr || cbPorts <= 0 || szProto == nullptr || cbProto <= 0 ||
        (pList->protocol & TERV_SERVICE_PROTO_BOTH) == 0) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    char *ports = nullptr;
    int cbAlloc = 0;
    int rc = 0;
    for (const TERV_SERVICE_CONF_PORT *node = pList; node != nullptr && rc == 0; node = node->next) {
        if (node->protocol != pList->protocol) {
            TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
            syslog(LOG_ERR, "%s:%d Different protocol in port linked list" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
                   TLIBC_ERR_ARGS);
            rc = -1;
            break;
        }
        char item[32];
        // A range may have been parsed as "90:80"; it is written as "80:90".
        uint32_t low = node->first < node->last ? node->first : node->last;
        uint32_t high = node->first < node->last ? node->last : node->first;
        if (node->isRange != 0) {
            snprintf(item, sizeof item, "%s%u:%u", node == pList ? "" : ",", low, high);
        } else {
            // A single port is written from first alone, because the parser leaves last at 0.
            snprintf(item, sizeof item, "%s%u", node == pList ? "" : ",", node->first);
        }
        if (TLIBCStrCat(&ports, &cbAlloc, item) < 0) {
            syslog(LOG_ERR, "%s:%d TLIBCStrCat fail!" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
            rc = -1;
        }
    }
    std::string proto;
    for (const ProtocolRow &row : kProtocols) {
        if ((pList->protocol & row.bit) == 0) continue;
        if (!proto.empty()) proto += ",";
        proto += row.name;
    }
    // rc is tested first because ports may still be null after a failed append. Using >= leaves
    // room for the NUL: "tcp,udp" has 7 characters and needs 8 bytes. Both sizes are checked
    // before either buffer is written.
    if (rc == 0 && (strlen(ports) >= static_cast<size_t>(cbPorts) || proto.size() >= static_cast<size_t>(cbProto))) {
        TLIBC_ERR_SET(TLIBC_ERR_OUTPUT_TOO_SMALL);
        syslog(LOG_ERR, "%s:%d input array too small" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
        rc = -1;
    }
    if (rc == 0) {
        strcpy(szPorts, ports);
        strcpy(szProto, proto.c_str());
    }
    free(ports);
    return rc;
}

// Valid indexes for the two functions below run from 0 to this count minus 1.
int TERVServiceConfProtocolCount()
{
    return kProtocolCount;
}

int TERVServiceConfProtocolBitGet(int index, int *pBit)
{
    if (index < 0 || index >= kProtocolCount || pBit == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    *pBit = kProtocols[index].bit;
    return 0;
}

int TERVServiceConfProtocolNameGet(int index, char *szName, int cbName)
{
    if (index < 0 || index >= kProtocolCount || szName == nullptr || cbName <= 0) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // The name must fit with its NUL, so "tcp" needs at least 4 bytes. A smaller buffer is left
    // unwritten instead of getting a cut name.
    if (strlen(kProtocols[index].name) >= static_cast<size_t>(cbName)) {
        TLIBC_ERR_SET(TLIBC_ERR_OUTPUT_TOO_SMALL);
        syslog(LOG_ERR, "%s:%d input array too small" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
        return -1;
    }
    strcpy(szName, kProtocols[index].name);
    return 0;
}
