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

const terv_bios::RequestRoute kKernel = {KernelRequest};
const terv_bios::RequestRoute *gRoute = nullptr;

const terv_bios::RequestRoute &Current()
{
    return gRoute != nullptr ? *gRoute : kKernel;
}

}  // namespace

int TERVBiosDevOpen()
{
    return open("/dev/tervbios", O_RDWR | O_CLOEXEC);
}

namespace terv_bios {

int Request(int fd, unsigned long code, void *arg, size_t argSize)
{
    return Current().request(fd, code, arg, argSize);
}

const RequestRoute *SetRequestRoute(const RequestRoute *route)
{
    return std::exchange(gRoute, route);
}

}  // namespace terv_bios
