// The transport of drive commands: the kernel's ioctl unless a model of the drives is put in.
#include <sys/ioctl.h>

#include <utility>

#include "terv_disk_cmd.h"

namespace terv_disk {

namespace {

int KernelIoctl(int fd, unsigned long request, void *arg)
{
    return ioctl(fd, request, arg);
}

const DriveTransport kKernel = {KernelIoctl};
const DriveTransport *gTransport = nullptr;

const DriveTransport &Current()
{
    return gTransport != nullptr ? *gTransport : kKernel;
}

}  // namespace

int DriveRequest(int fd, unsigned long request, void *arg)
{
    return Current().request(fd, request, arg);
}

const DriveTransport *DriveTransportSet(const DriveTransport *transport)
{
    return std::exchange(gTransport, transport);
}

}  // namespace terv_disk
