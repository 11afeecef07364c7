// Port sets, the port-conflict check, and writing a service section with
// its router rule and reload.
#pragma once

#include <cstdint>

#include "terv_service_conf.h"

#define TERV_PORT_FORWARD_CONF "/etc/portforward/rule.conf"
#define TERV_ROUTER_TOOL "/usr/terv/sbin/tervroutertool"

// A set of ports held as sorted ranges that neither overlap nor touch. Only
// isRange, first and last of the nodes are used (kind and protocol are 0).
struct TLIB_PORT_RANGE {
    int32_t count;
    TERV_SERVICE_CONF_PORT *ranges;
};

// The port-range functions return 0, or -1 (logged, no error code).
TLIB_PORT_RANGE *TLIBPortRangeCreate();
void TLIBPortRangeFree(TLIB_PORT_RANGE *pSet);
// Adds the node's port or range, merging. A single port's last is set to
// its first (in the caller's node).
int TLIBPortRangeAdd(TLIB_PORT_RANGE *pSet, TERV_SERVICE_CONF_PORT *pPort);
// Adds every item of "80,8000:8010".
int TLIBPortRangeImport(TLIB_PORT_RANGE *pSet, const char *szText);
int TLIBPortRangeJoin(TLIB_PORT_RANGE *pSet, const TLIB_PORT_RANGE *pOther);
// Adds to the result every port that lies in both sets.
int TLIBPortRangeOverlap(const TLIB_PORT_RANGE *pA, const TLIB_PORT_RANGE *pB, TLIB_PORT_RANGE *pResult);

// Adds the port (or, for "ftplowport" and "ftphighport", the passive range)
// of one built-in service setting of "/etc/tervinfo.conf"; nothing when it
// is not set.
int GetServicePort(const char *szKey, TLIB_PORT_RANGE *pSet);

const char *TERVPortForwardConfPathGet();

// Comparisons of TERVServiceIsPortConflict.
enum : int {
    TERV_PORT_CHECK_NONE = 1,
    TERV_PORT_CHECK_FORWARD_RULES = 2,
    TERV_PORT_CHECK_FIREWALL = 4,
    TERV_PORT_CHECK_SETTINGS = 8,
    TERV_PORT_CHECK_SOCKETS = 16,
};

// Compares the ports ("21,1000:1010") of the protocols ("tcp,udp") with
// every other user of ports that the check bits select, leaving out the
// ports of the skip names (blanks or commas between). 1 on a conflict, with
// the conflicting ports on *ppConflicts (the caller frees it with
// TERVServicePortListFree, also after -1); 0 when none; -1 on error. With
// the firewall bit the protocols text is trimmed and lower-cased in place.
int TERVServiceIsPortConflict(const char *szSkipNames, const char *szPorts, char *szProtocols, int checkBits,
                              TERV_SERVICE_CONF_PORT **ppConflicts);

// A request to write one service section.
struct TERV_SERVICE_CONF_SET {
    int32_t restartMode;     // 1 no reload, 2 TERVServiceConfServRestart at the end
    int32_t restartTargets;  // 1..31: bit 1 the firewall, bit 2 the router's rules
    int32_t operation;       // 1..3: only 1 writes the section
    int32_t targetBits;      // 1..31: bit 1 firewall rules, 2 router rule, 4 definition file;
                             // also the comparisons of the conflict check
    char fileName[256];
    char sectionName[256];
    int32_t dirChoice;       // TERV_SERVICE_CONF_DIR_SYSTEM or _PACKAGE
};

enum : int {
    TERV_SERVICE_SET_FIREWALL = 1,
    TERV_SERVICE_SET_ROUTER = 2,
    TERV_SERVICE_SET_CONF_FILE = 4,
};

// All return 0, or -1 with the error state set.
int TERVServiceConfSectionSet(const TERV_SERVICE_CONF_SET *pReq, const TERV_SERVICE_CONF_SECTION *pSection);
int TERVServiceConfServRestart(int restartTargets);
// Copies aside (with the process id as suffix) the definition folder, the
// firewall folder and the port-forward rules that the target bits select,
// puts them back, or drops the copies.
int TERVServiceConfTmpBackup(const TERV_SERVICE_CONF_SET *pReq);
int TERVServiceConfTmpRestore(const TERV_SERVICE_CONF_SET *pReq);
int TERVServiceConfTmpRemove(const TERV_SERVICE_CONF_SET *pReq);
