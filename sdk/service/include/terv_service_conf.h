// Service definition files: the network services beyond the built-in
// firewall table, read from the "services.d" folders. Each file is a section
// file with a "[global]" section and at least one service section:
//
//   [global]
//   support_key=supporttftp
//   [TFTP]
//   title=TFTP
//   title_key=firewall:firewall_service_opt_tftp
//   desc=TFTP
//   dst.ports=69/udp
//
// Every reader and composer puts its result at the head of its list, so a
// list holds what was read in the reverse order.
#pragma once

#include <cstdint>

// Folder bits of TERVServiceConfEnum.
enum : int {
    TERV_SERVICE_CONF_DIR_SYSTEM = 1,   // "/usr/terv/etc/services.d"
    TERV_SERVICE_CONF_DIR_PACKAGE = 2,  // "/usr/local/etc/services.d"
};
#define TERV_SERVICE_CONF_SYSTEM_DIR "/usr/terv/etc/services.d"
#define TERV_SERVICE_CONF_PACKAGE_DIR "/usr/local/etc/services.d"

// Port kinds and protocol bits.
enum : uint32_t {
    TERV_SERVICE_PORT_SRC = 0,
    TERV_SERVICE_PORT_DST = 1,
};
enum : int {
    TERV_SERVICE_PROTO_TCP = 1,
    TERV_SERVICE_PROTO_UDP = 2,
    TERV_SERVICE_PROTO_BOTH = 3,
};

// One port item.
struct TERV_SERVICE_CONF_PORT {
    uint32_t kind;     // TERV_SERVICE_PORT_SRC or _DST
    uint32_t isRange;  // 0 a single port, 1 first..last
    int32_t protocol;  // TERV_SERVICE_PROTO_*, never 0
    uint32_t first;
    uint32_t last;     // used when isRange is 1
    TERV_SERVICE_CONF_PORT *next;
};

// One service section.
struct TERV_SERVICE_CONF_SECTION {
    char name[256];
    char titleKeySection[64];
    char titleKey[128];
    char title[128];
    char descKeySection[64];
    char descKey[128];
    char desc[128];
    int32_t portForward;  // 1 when "port_forward" is "yes"
    TERV_SERVICE_CONF_PORT *srcPorts;
    TERV_SERVICE_CONF_PORT *dstPorts;
    TERV_SERVICE_CONF_SECTION *next;
};

// One definition file.
struct TERV_SERVICE_CONF {
    int32_t version;       // "version" of [global], 1 when absent
    char supportKey[128];  // capability key of the defaults; empty: always supported
    char runKey[128];
    TERV_SERVICE_CONF_SECTION *sections;
    TERV_SERVICE_CONF *next;
};

// All below return 0, or -1 with the error state set, unless said otherwise.

// A copy of the template at the head of the list.
int TERVServiceComposePortInfo(const TERV_SERVICE_CONF_PORT *pTemplate, TERV_SERVICE_CONF_PORT **ppList);
// A copy of the section, with copies of both port lists in their order, at
// the head of the list; on failure the list is unchanged.
int TERVServiceComposeSectionInfo(const TERV_SERVICE_CONF_SECTION *pTemplate, TERV_SERVICE_CONF_SECTION **ppList);

void TERVServicePortListFree(TERV_SERVICE_CONF_PORT *pList);
void TERVServiceSectionListFree(TERV_SERVICE_CONF_SECTION *pList);
void TERVServiceConfFree(TERV_SERVICE_CONF *pList);

// Reads every file of the selected folders (system first, each in name
// order) onto the list. The number of files read; files that fail are left
// out. -1 for bad arguments.
int TERVServiceConfEnum(TERV_SERVICE_CONF **ppList, int dirBits);
// One file, which must hold at least one good service section.
int TERVServiceConfGet(const char *szPath, TERV_SERVICE_CONF **ppList);
// One service section of a file.
int TERVServiceConfSectionGet(const char *szPath, const char *szSection, TERV_SERVICE_CONF_SECTION **ppList);
// A port value ("137,138/tcp", "1000:1010,2000/tcp,udp", "69") into a new
// list (*ppList must be null on entry).
int TERVServiceConfPortsGet(const char *szText, uint32_t kind, TERV_SERVICE_CONF_PORT **ppList);
// The protocol bits of a protocol list (trimmed and lower-cased in place):
// 3 for null or empty, -1 for an item other than "tcp" or "udp".
int TERVServiceConfProtocolGet(char *szText);
// 1 when the text is a port number (digits only, at most 65535), else 0
// with 0x0D00.
int TERVServiceConfPortIsValid(const char *szText);
// The list as port text ("69,1000:1010") and protocol text ("udp"). Every
// node must have the protocol bits of the first; 0xBF00 when a text does
// not fit its buffer.
int TERVServiceConfPortsToStr(const TERV_SERVICE_CONF_PORT *pList, char *szPorts, int cbPorts, char *szProto,
                              int cbProto);

// The protocol table: row 0 "tcp" (bit 1), row 1 "udp" (bit 2).
int TERVServiceConfProtocolCount();
int TERVServiceConfProtocolBitGet(int index, int *pBit);
int TERVServiceConfProtocolNameGet(int index, char *szName, int cbName);
