// The firewall's services (the built-in table and every section of the
// service definition files) and the rules of each network adapter.
#pragma once

#include <cstdint>

#include "tlibc_szlist.h"

#define TERV_FIREWALL_DIR "/etc/firewall"

// One firewall service. Port items are texts: "80", or a range "1000-1010".
struct TERV_FW_SERVICE {
    char name[64];
    int32_t enabled;      // 1 when the service is supported on this machine
    int32_t portForward;  // 1 when it may be offered for router port forwarding
    char titleKeySection[64];
    char titleKey[128];
    char title[128];
    char descKeySection[64];
    char descKey[128];
    char desc[128];
    int32_t dstProtocol;  // 1 tcp, 2 udp, 3 both
    TLIB_SZLIST *dstPorts;
    int32_t srcProtocol;  // 0 and no list when the service names no source ports
    TLIB_SZLIST *srcPorts;
    TERV_FW_SERVICE *next;
};

// One rule of an adapter ("[RULE_<id>]" of its rule file).
struct TERV_FW_RULES {
    int32_t id;
    int32_t enabled;     // 1 when "enabled" is a non-zero number
    char source[128];
    char *services;      // "ports": a port text, or "SYS:" and service names
    int cbServices;      // size of the services buffer
    int32_t protocol;    // 1 when "protocol" is not positive
    int32_t allow;
    TERV_FW_RULES *next;
};

// The rules of one adapter, from "<directory>/<adapter>.conf".
struct TERV_FW_ADAPTER_RULES {
    char adapter[128];
    int32_t policy;      // "policy" of the "ADAPTER" section, 0 without one
    TERV_FW_RULES *rules;
};

// The service list, from the last definition section read back to the first
// table row. The number of services, or -1 for a null argument.
int TERVFirewallServiceEnum(TERV_FW_SERVICE **ppList);
// The first service of exactly that name, or null.
TERV_FW_SERVICE *TERVFirewallServiceFind(TERV_FW_SERVICE *pList, const char *szName);
void TERVFirewallServiceListFree(TERV_FW_SERVICE *pList);
// Port ranges in firewall rules are always supported here: 1.
int TERVFirewallIsRangeSupported();

// The rules of the adapter's file in the directory. The number of rules (0
// and an empty record when there is no file), or -1.
int TERVFirewallRuleGetByAdapter(const char *szDir, const char *szAdapter, TERV_FW_ADAPTER_RULES **ppRules);
void TERVFirewallAdapterRulesFree(TERV_FW_ADAPTER_RULES *pRules);
// One rule with an empty services buffer; *ppRule must be null. 0 or -1.
int TERVFirewallBufRuleInit(TERV_FW_RULES **ppRule);
void TERVFirewallBufRuleFree(TERV_FW_RULES *pList);

// 1 when a "SYS:" rule of any adapter of "/etc/firewall" names the service,
// 0 when none does, -1 on error.
int TERVFirewallServCheckExist(const char *szService);

// Runs the firewall's start-up script with "force-reload", the flag ("1" or
// "0") and the directory. 0 when it ran, else -1.
int TERVFirewallRulesReload(const char *szDir, int flag);
// The same for "/etc/firewall" with the flag 0.
int TERVFirewallReload();
