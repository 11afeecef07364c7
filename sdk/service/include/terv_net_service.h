// Daemon control by service mask: the one place where daemons are stopped,
// started, restarted or reloaded.
#pragma once

#include <cstdint>

#include "tlibc_plugin.h"

// Actions.
enum : int {
    TLIB_NET_SERVICE_STOP = 1,
    TLIB_NET_SERVICE_START = 2,
    TLIB_NET_SERVICE_RESTART = 3,
    TLIB_NET_SERVICE_RELOAD = 4,
};

// Change flags of a request: each widens the service mask.
enum : uint32_t {
    TLIB_NET_CHANGE_IP = 0x1,
    TLIB_NET_CHANGE_HOSTNAME = 0x2,
    TLIB_NET_CHANGE_MTU = 0x4,
};

// The request, and the record of the "service" hook run. Of a caller's
// record only the change flags are read.
struct TLIB_NET_SERVICE_REQ {
    TERV_PLUGIN_HANDLE handle;
    uint32_t changeFlags;
    uint32_t action;
    uint32_t result;  // the result mask; 0 during the pre run
};

// Runs the action on every service of the mask, in the fixed order, under
// the named lock "srvmgr"; with a request also the "service" hooks around
// it. The result mask of the services on which the action succeeded, or -1
// (bad arguments, lock not obtained, hooks not initialised).
int TLIBNetService(uint32_t serviceMask, int action, const TLIB_NET_SERVICE_REQ *pReq);
