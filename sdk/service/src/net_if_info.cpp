// The network interfaces of a kind with their addresses and flags, VLAN devices dropped.
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "terv_ha.h"
#include "terv_net.h"
#include "terv_net_if_requests.h"
#include "tlibc_check.h"
#include "tlibc_proc.h"
#include "tlibc_raii.h"

namespace {

// Lists the network interfaces that are up and of a requested kind, or counts them when given no
// array. Names come from the counters cache, each is filtered by flags, VLAN state, bridge
// membership and heartbeat role, and Fill records the details of those that remain. A logical
// listing also notes the devices beneath its VLAN interfaces, which DropVlanDevices takes out at
// the end. The cache and the device table are shared by all calls, so listings in one process must
// not overlap.
constexpr int kMaxInterfaces = 32;
constexpr int kIfNameSize = 16;

// Kernel interface flags the kinds skip by.
constexpr int kFlagUp = 0x1;
constexpr int kFlagRunning = 0x40;
// Made of 0x8, 0x10 and 0x400. The logical mask has 0x800 in place of 0x400, so a physical listing
// keeps bond members and a logical one keeps the bond itself.
constexpr int kSkipPhysical = 0x418;  // loopback, point-to-point, bond master
constexpr int kSkipLogical = 0x818;   // loopback, point-to-point, bond member
constexpr int kSkipAll = 0x18;        // loopback, point-to-point

// Process-wide: the counters cache names the interfaces to examine, and one
// logical listing collects the devices that carry its VLAN interfaces.
TERV_NET_STAT *gNetStat = nullptr;
char gVlanDevices[kMaxInterfaces][kIfNameSize];
int gVlanDeviceCount = 0;

bool IsBridgePort(const char *name)
{
    char path[128];
    // The kernel shows this entry while the interface is attached to a bridge.
    snprintf(path, sizeof path, "/sys/class/net/%s/brport", name);
    return access(path, R_OK) == 0;
}

void Fill(TERV_NET_IF_INFO &rec, int sock, const char *name, int flags)
{
    const terv_service::NetIfRequests &req = terv_service::NetIfRequestsGet();
    snprintf(rec.name, sizeof rec.name, "%s", name);
    rec.flags = flags;
    rec.link = (flags & kFlagRunning) != 0 ? 2 : 0;
    // Each answer goes to a local buffer first, so a failed request leaves that field of the
    // record as the caller had it. Callers should therefore pass zeroed records.
    unsigned char hw[6];
    if (req.hwAddr(sock, name, hw) == 0) memcpy(rec.hwaddr, hw, sizeof hw);
    char ip[sizeof rec.ip];
    if (req.address(sock, name, ip, sizeof ip) == 0) memcpy(rec.ip, ip, sizeof ip);
    char netmask[sizeof rec.netmask];
    if (req.netmask(sock, name, netmask, sizeof netmask) == 0) memcpy(rec.netmask, netmask, sizeof netmask);
}

// The records of the collected VLAN devices give way to the last record.
int DropVlanDevices(TERV_NET_IF_INFO *pInfo, int count)
{
    if (gVlanDeviceCount > count) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return count;
    }
    // Two VLANs on eth0 enter it in the table twice; the first pass removes its record and the
    // second finds nothing.
    for (int v = 0; v < gVlanDeviceCount; ++v) {
        for (int i = 0; i < count; ++i) {
            if (strcmp(pInfo[i].name, gVlanDevices[v]) != 0) continue;
            // Order is not kept: taking eth0 out of eth0, eth1, bond0 leaves bond0, eth1.
            if (i != count - 1) pInfo[i] = pInfo[count - 1];
            --count;
            break;
        }
    }
    return count;
}

}  // namespace

int TLIBNetGetInterfaceInfo(TERV_NET_IF_INFO *pInfo, int max, int kind)
{
    if (max < 0) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    const int vlanLoaded = TLIBCProcModuleIsLoad("8021q");
    if (vlanLoaded < 0) return -1;
    const bool withHeartbeat = (kind & TERV_NET_IF_WITH_HEARTBEAT) != 0;
    // With the heartbeat bit cleared, the rest can be compared directly with the kinds.
    kind &= ~TERV_NET_IF_WITH_HEARTBEAT;

    const bool haRunning = TERVHAIsRunning() == 1;
    char heartbeat[kIfNameSize] = {};
    if (haRunning && HAGetHeartbeatIF(heartbeat, sizeof heartbeat) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to get heartbeat interface.", TLIBC_SRC_FILE, __LINE__);
        // An empty name equals no interface, so the listing goes on and leaves none out as the
        // heartbeat one.
        heartbeat[0] = '\0';
    }
    heartbeat[sizeof heartbeat - 1] = '\0';

    int skip;
    if (kind == TERV_NET_IF_PHYSICAL) {
        skip = kSkipPhysical;
    } else if (kind == TERV_NET_IF_LOGICAL) {
        skip = kSkipLogical;
    } else if (kind == TERV_NET_IF_ALL || kind >= 8) {
        skip = kSkipAll;
    } else {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }

    // Allocated on first use and kept for later calls, which refill it.
    if (gNetStat == nullptr) {
        gNetStat = TERVNetStatInit(kMaxInterfaces);
        if (gNetStat == nullptr) {
            TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
            return -1;
        }
    }
    const int names = TERVNetStatGetAll(gNetStat, kMaxInterfaces);
    if (names <= 0) return -1;
    tlibc::Fd sock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (sock.get() < 0) return -1;

    const terv_service::NetIfRequests &req = terv_service::NetIfRequestsGet();
    // Devices left from an earlier listing would otherwise be dropped from this one.
    gVlanDeviceCount = 0;
    int count = 0;
    for (int i = 0; i < names && count < max; ++i) {
        const char *name = gNetStat[i].name;
        if (strstr(name, "gbr") != nullptr || strstr(name, "gwlan") != nullptr) continue;
        int flags = 0;
        // An interface that disappeared after the names were read fails here and is passed over.
        if (req.flags(sock.get(), name, &flags) != 0) continue;
        char device[kIfNameSize];
        // Success means the interface is a VLAN one, and device then names its carrier. A physical
        // listing leaves the VLAN out, while a logical one keeps it and notes the carrier for
        // removal.
        if (vlanLoaded == 1 && req.vlanDevice(sock.get(), name, device, sizeof device) == 0) {
            if (kind == TERV_NET_IF_PHYSICAL) continue;
            if (kind == TERV_NET_IF_LOGICAL && gVlanDeviceCount < kMaxInterfaces) {
                snprintf(gVlanDevices[gVlanDeviceCount++], kIfNameSize, "%s", device);
            }
        }
        if ((flags & kFlagUp) == 0 || (flags & skip) != 0) continue;
        if (IsBridgePort(name)) continue;
        if (haRunning && !withHeartbeat && strcmp(name, heartbeat) == 0) continue;
        if (pInfo != nullptr) Fill(pInfo[count], sock.get(), name, flags);
        ++count;
    }
    // A call without an array has no records to drop from, so its count still includes the VLAN
    // carriers and can exceed that of a filled listing.
    if (pInfo != nullptr) count = DropVlanDevices(pInfo, count);
    return count;
}

// Runs a full listing of the kind and looks for the exact name. The result is 0 for a null name
// and for an empty or failed listing, as well as for no match.
int TERVNetIsDevTypeMatch(const char *szName, int kind)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != szName)) return 0;
    TERV_NET_IF_INFO info[kMaxInterfaces] = {};
    int n = TLIBNetGetInterfaceInfo(info, kMaxInterfaces, kind);
    if (n <= 0) {
        syslog(LOG_ERR, "%s:%d Failed to TLIBNetGetInterfaceInfo(0x%X)=[%d], terverr=[0x%04X]", TLIBC_SRC_FILE,
               __LINE__, kind, n, TLIBCErrGet());
        return 0;
    }
    for (int i = 0; i < n; ++i) {
        if (strcmp(info[i].name, szName) == 0) return 1;
    }
    TLIBC_ERR_SET(TLIBC_ERR_CODE_BC00);
    return 0;
}
