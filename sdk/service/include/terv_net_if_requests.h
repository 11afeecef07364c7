// The interface requests of the network listing. The kernel's answers come
// from ioctls on an IPv4 datagram socket; a replacement installed in their
// place answers what the running kernel cannot show (VLAN and bonding).
#pragma once

#include <cstddef>

namespace terv_service {

struct NetIfRequests {
    // 0 with the interface's flags word (sign-extended), or -1.
    int (*flags)(int sock, const char *name, int *flags);
    // 0 with the name of the device that carries the VLAN interface, or -1
    // when the name is no VLAN interface.
    int (*vlanDevice)(int sock, const char *name, char *device, size_t size);
    // 0 with six bytes of hardware address, or -1.
    int (*hwAddr)(int sock, const char *name, unsigned char hwaddr[6]);
    // 0 with the IPv4 address or netmask in dotted decimal, or -1.
    int (*address)(int sock, const char *name, char *text, size_t size);
    int (*netmask)(int sock, const char *name, char *text, size_t size);
};

// The requests in use: the kernel's unless another set was installed.
const NetIfRequests &NetIfRequestsGet();
// Installs a set in place of the kernel's (null: the kernel's again). The
// caller keeps it alive while installed. Returns the set it replaces (null
// when it was the kernel's).
const NetIfRequests *NetIfRequestsInstall(const NetIfRequests *requests);

}  // namespace terv_service
