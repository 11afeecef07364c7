// The route of the interface requests of the network listing: the kernel's ioctls, or a test's.
#include <arpa/inet.h>
#include <linux/if_vlan.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>

#include <cstdio>
#include <cstring>
#include <utility>

#include "terv_net_if_requests.h"

namespace terv_service {

namespace {

// ifreq for the name; false when it does not fit.
bool Request(const char *name, ifreq *ifr)
{
    memset(ifr, 0, sizeof *ifr);
    // The terminator needs a place too, so a 16-byte field takes names of up to 15 characters. The
    // zeroing above supplies that terminator.
    if (name == nullptr || strlen(name) >= sizeof ifr->ifr_name) return false;
    memcpy(ifr->ifr_name, name, strlen(name));
    return true;
}

// Serves both the address and the netmask request: the kernel's answers share one union in ifreq,
// so ifr_addr reads either.
int AddressOf(int sock, const char *name, unsigned long request, char *text, size_t size)
{
    ifreq ifr;
    if (!Request(name, &ifr) || ioctl(sock, request, &ifr) != 0) return -1;
    const auto *sin = reinterpret_cast<const sockaddr_in *>(&ifr.ifr_addr);
    if (sin->sin_family != AF_INET) return -1;
    return inet_ntop(AF_INET, &sin->sin_addr, text, static_cast<socklen_t>(size)) != nullptr ? 0 : -1;
}

int KernelFlags(int sock, const char *name, int *flags)
{
    ifreq ifr;
    if (!Request(name, &ifr) || ioctl(sock, SIOCGIFFLAGS, &ifr) != 0) return -1;
    *flags = ifr.ifr_flags;  // short: sign-extended
    return 0;
}

// The kernel answers this request for VLAN interfaces alone, so the return value doubles as the
// test for one.
int KernelVlanDevice(int sock, const char *name, char *device, size_t size)
{
    vlan_ioctl_args args;
    memset(&args, 0, sizeof args);
    if (name == nullptr || strlen(name) >= sizeof args.device1) return -1;
    memcpy(args.device1, name, strlen(name));
    args.cmd = GET_VLAN_REALDEV_NAME_CMD;
    if (ioctl(sock, SIOCGIFVLAN, &args) != 0 || size == 0) return -1;
    // The forced terminator keeps the copy below from reading past the field.
    args.u.device2[sizeof args.u.device2 - 1] = '\0';
    snprintf(device, size, "%s", args.u.device2);
    return 0;
}

int KernelHwAddr(int sock, const char *name, unsigned char hwaddr[6])
{
    ifreq ifr;
    if (!Request(name, &ifr) || ioctl(sock, SIOCGIFHWADDR, &ifr) != 0) return -1;
    memcpy(hwaddr, ifr.ifr_hwaddr.sa_data, 6);
    return 0;
}

int KernelAddress(int sock, const char *name, char *text, size_t size)
{
    return AddressOf(sock, name, SIOCGIFADDR, text, size);
}

int KernelNetmask(int sock, const char *name, char *text, size_t size)
{
    return AddressOf(sock, name, SIOCGIFNETMASK, text, size);
}

// The initializers are positional, so their order must follow the fields of NetIfRequests.
const NetIfRequests kKernel = {KernelFlags, KernelVlanDevice, KernelHwAddr, KernelAddress, KernelNetmask};
// Null selects the kernel's table. An installed table is kept by pointer, not copied, so it must
// outlive its use here.
const NetIfRequests *gInstalled = nullptr;

}  // namespace

const NetIfRequests &NetIfRequestsGet()
{
    return gInstalled != nullptr ? *gInstalled : kKernel;
}

// Returns the table installed before, or null if the kernel's was in use, so that passing the
// result back restores the earlier state. References already taken from NetIfRequestsGet keep
// pointing to the old table.
const NetIfRequests *NetIfRequestsInstall(const NetIfRequests *requests)
{
    return std::exchange(gInstalled, requests);
}

}  // namespace terv_service
