// Opening the hardware-control device and the route its requests take: the kernel, or a model.
#include <fcntl.h>
#include <sys/ioctl.h>

#include <utility>

#include "terv_bios_dev_io.h"
#include "terv_ebox.h"

namespace {

int KernelRequest(int fd, unsigned long code, void *arg, size_t /*argSize*/)
{
    return ioctl(fd, code, arg);
}

const terv_disk::bios::RequestRoute kKernel = {KernelRequest};
const terv_disk::bios::RequestRoute *gRoute = nullptr;

const terv_disk::bios::RequestRoute &Current()
{
    return gRoute != nullptr ? *gRoute : kKernel;
}

}  // namespace

int TERVBiosDevOpen()
{
    return open("/dev/tervbios", O_RDWR | O_CLOEXEC);
}

namespace terv_disk::bios {

int Request(int fd, unsigned long code, void *arg, size_t argSize)
{
    return Current().request(fd, code, arg, argSize);
}

const RequestRoute *SetRequestRoute(const RequestRoute *route)
{
    return std::exchange(gRoute, route);
}

}  // namespace terv_disk::bios
