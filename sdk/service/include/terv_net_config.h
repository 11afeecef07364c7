// Network configuration files: the resolver's "/etc/resolv.conf", the
// interface files of bridges and their ports, and the built-in DHCP
// server's files under "/etc/dhcpd".
#pragma once

#include <cstdint>

struct TLIB_SZLIST;

// Makes the address (IPv4 or IPv6) the only static DNS server. 0 or -1.
int TERVNetDNSSet(const char *szServer);
// Writes the servers, in order, to "/etc/resolv.conf.static" and switches
// "dns_mode" to "static". Every item must be an address. 0 or -1.
int TERVNetDNSListSet(const TLIB_SZLIST *pServers);
// "static" or "auto" into "dns_mode", then TERVNetDNSUpdate. 0 or -1.
int TERVNetDNSModeSet(const char *szMode);
// Installs the resolver file the mode chooses (the static list, or the
// PPPoE link's or the DHCP client's) as "/etc/resolv.conf" when it differs,
// and reloads the DDNS client and the relay daemon. 0 or -1.
int TERVNetDNSUpdate();

// The address part of an interface file.
struct TERV_NET_IF_ADDR_CONF {
    int32_t use_static;  // non-zero: fixed address; 0: DHCP
    int32_t onboot;
    char ipaddr[20];
    char netmask[20];
};

// Bridge roles.
enum : int32_t {
    TERV_NET_BRIDGE_NONE = 1,       // a plain interface
    TERV_NET_BRIDGE = 2,
    TERV_NET_BRIDGE_LOCAL_LAN = 3,  // the bridge of the local LAN
    TERV_NET_BRIDGE_PORT = 4,       // a port of a bridge
};

struct TERV_NET_BRIDGE_CONF {
    int32_t bridge_type;  // TERV_NET_BRIDGE_*
    char device[16];      // the interface whose file is written
    char partner[16];     // a bridge's primary port, or a port's bridge
};

// Rewrites "/etc/sysconfig/network-scripts/ifcfg-<device>" (first saved as
// "<file>.saved") for the bridge role and, when given, the address. 0 or -1.
int TERVNetSetBridgeConfig(const TERV_NET_IF_ADDR_CONF *pAddr, const TERV_NET_BRIDGE_CONF *pBridge);

// One range of the built-in DHCP server.
struct TERV_DHCP_SERVER_CONF {
    int32_t lease_time;  // seconds
    char range_start[20];
    char range_end[20];
    char ifname[16];
    char domain[4096];   // search list, may be empty
    char dns1[20];
    char dns2[20];       // may be empty
    char netmask[20];
    char router[20];
    char tag[20];        // binds the range and its options
};

// Writes "/etc/dhcpd/dhcpd-<ifname>-<tag>.info" (enable="yes" or "no") and,
// when enabled, its ".conf", each replaced whole beside the old one, so a
// cut leaves either. 1 written, 0 on failure. Nothing is written,
// with TLIBC_ERR_BAD_PARAMETER, unless the server would read every value
// back whole: IPv4 addresses, an interface and tag of one plain word each,
// a search list of host names that fits one option, a lease of 0 or more.
int TERVNetSetDHCPServerConfigFiles(const TERV_DHCP_SERVER_CONF *pConf, int enable);
// Writes only the ".conf" of the range, checked as above, leaving the
// ".info" and so the server's state as they are. 1 written, 0 on failure.
int TERVNetSetDHCPServerConfFile(const TERV_DHCP_SERVER_CONF *pConf);
