#include <sys/ioctl.h>

#include "terv_disk_cmd.h"

namespace tervdisk {

namespace {

int KernelIoctl(int fd, unsigned long request, void *arg)
{
    return ioctl(fd, request, arg);
}

DriveTransport gTransport = KernelIoctl;

}  // namespace

int DriveRequest(int fd, unsigned long request, void *arg)
{
    return gTransport(fd, request, arg);
}

DriveTransport DriveTransportSet(DriveTransport transport)
{
    DriveTransport previous = gTransport;
    gTransport = transport != nullptr ? transport : KernelIoctl;
    return previous;
}

}  // namespace tervdisk
