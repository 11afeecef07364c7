// Network interfaces, their counters and settings files, and the address
// helpers and connection tests of the configuration code.
#pragma once

#include <cstdint>

// One interface of a listing. Callers pass an array of 32, cleared before;
// members the listing does not fill keep what the caller put there.
struct TERV_NET_IF_INFO {
    char name[16];
    unsigned char hwaddr[6];  // raw, wire order; untouched when the interface has none
    char ip[16];              // dotted decimal
    char reserved[122];       // room of members this listing does not fill
    int32_t link;             // 2 when running (carrier present), else 0
    int32_t flags;            // the kernel's 16-bit flags, sign-extended
    char netmask[20];
};

// The counters of one interface.
struct TERV_NET_STAT {
    int32_t valid;  // 1 in every record
    char name[16];
    int64_t rx_bytes;
    int64_t tx_bytes;
    int64_t rx_packets;
    int64_t tx_packets;
};

// Kinds of a listing; bit TERV_NET_IF_WITH_HEARTBEAT may be added to any.
enum : int {
    TERV_NET_IF_PHYSICAL = 1,        // ports: no bond masters, no VLAN interfaces
    TERV_NET_IF_LOGICAL = 2,         // no bond members; a VLAN's device gives way to it
    TERV_NET_IF_ALL = 3,
    TERV_NET_IF_WITH_HEARTBEAT = 4,  // the high-availability heartbeat link is listed too
};

// The interfaces of the kind that are up, sorted by name, at most max (all
// of the first 32 when counting without an array). The count, or -1 (0x0D00,
// 0x0200, no interface, no socket).
int TLIBNetGetInterfaceInfo(TERV_NET_IF_INFO *pInfo, int max, int kind);

// Counters of "/proc/net/dev", at most nItem records, sorted by name. The
// number filled, or -1 (0x0D00, 0x0900, 0x4000).
int TERVNetStatGetAll(TERV_NET_STAT *pStat, int nItem);
// A zeroed array whose `valid` words are 1, or null (0x0D00, 0x0200).
TERV_NET_STAT *TERVNetStatInit(int nItem);
void TERVNetStatFree(TERV_NET_STAT *pStat);

// 1 when the name is among the interfaces of the kind, else 0 (0xBC00 when
// it is not, 0x0D00 for no name).
int TERVNetIsDevTypeMatch(const char *szName, int kind);

// The configured IPv4 address of a logical interface ("IPADDR" of its DHCP
// lease file or of its settings file): 1; 0 with the buffer zeroed when the
// name is no logical interface; -1 (0x0D00, or no address).
int TERVILnxGetIP(const char *szName, char *szBuf, int cbBuf);

// 1 when the interface's "BOOTPROTO" is "dhcp", else 0. A settings file
// without the key gets "BOOTPROTO=static".
int BlTERVLnxIsDHCP(const char *szName);

// The host name up to its first ".", into a buffer of at least 64 bytes: 1;
// 0 when it is empty; -1 (0x0D00, 0x0400, 0x8100).
int TERVNetLnxGetHostname(char *szBuf);

// One resolved address.
struct TERV_NET_ADDR {
    char addr[46];   // dotted decimal, or the standard IPv6 text form
    int32_t family;  // 2 IPv4, 10 IPv6
};

// The dotted parts of an address, read as C integer literals (so "0x" is
// hexadecimal and a leading 0 octal). The number of parts read, 4 for a
// complete address; a malformed text sets 0x1000.
int TERVNetSepIP(const char *szIP, int parts[4]);
// 1 for a usable IPv4 host address, else 0 with 0x1000.
int TERVNetIsIPAddr(const char *szIP);
// 1 for a valid netmask, which is rewritten in place in decimal; else 0
// (0x1000 for a mask of no or broken leading ones).
int TERVNetIsIPMask(char *szMask);
// The prefix length 1..32 of the mask, or 0 (0x1000 when it is malformed).
int TERVNetCalMask(const int parts[4]);

// Local ports in low..high with a socket of the protocol (1 TCP, else UDP),
// each once, at most *pCount of them; *pCount becomes the number found.
// 0, or -1 (0x0D00).
int TERVNetGetPortUsedInRange(int *pPorts, int *pCount, int low, int high, int protocol);

// 1 when a TCP connection to the host's port opens within the time-out,
// trying every address of the host and then those NetBIOS names; else 0.
int TERVNetIsConnected(const char *szHost, int port, int timeoutSeconds);

// The host's IPv4 and IPv6 addresses, at most len stored; with countAll the
// ones past the array are counted too. A plain name no resolver knows is
// asked of NetBIOS. The number of addresses.
int TERVNetHostAddrGet(const char *szHost, TERV_NET_ADDR *pAddrs, int len, int countAll);
