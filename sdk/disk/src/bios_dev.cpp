#include <fcntl.h>
#include <sys/ioctl.h>

#include "terv_bios_dev_io.h"
#include "terv_ebox.h"

namespace {

int KernelRequest(int fd, unsigned long code, void *arg, size_t /*argSize*/)
{
    return ioctl(fd, code, arg);
}

terv_bios::RequestFn gRoute = KernelRequest;

}  // namespace

int TERVBiosDevOpen()
{
    return open("/dev/tervbios", O_RDWR | O_CLOEXEC);
}

namespace terv_bios {

int Request(int fd, unsigned long code, void *arg, size_t argSize)
{
    return gRoute(fd, code, arg, argSize);
}

RequestFn SetRequestRoute(RequestFn fn)
{
    RequestFn previous = gRoute;
    gRoute = fn != nullptr ? fn : KernelRequest;
    return previous;
}

}  // namespace terv_bios
