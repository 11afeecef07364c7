// The route of the expansion units' GPIO file accesses and pauses: the files, or a register model.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "terv_ebox_gpio_io.h"
#include "tlibc_file_key_value.h"
#include "tlibc_raii.h"

namespace {

// Sends the GPIO reads, writes and pauses of expansion units through a replaceable table of three
// functions. GpioWrite, GpioRead and Pause ask Current for the table on each call, so a route set
// by SetGpioRoute takes effect at the next access. While no route is set, the kernel files and
// usleep serve. The route pointer is a global shared by all callers and has no lock.
int FileWrite(const char *gpioPath, unsigned value)
{
    tlibc::File fp(fopen(gpioPath, "w"));
    if (!fp) return 0;
    return fprintf(fp.get(), "0x%x", value) > 0 ? 1 : 0;
}

int FileRead(const char *gpioPath, unsigned *value)
{
    char text[32] = "";
    // The text is parsed in base 16, with or without a "0x" prefix: "0x1f" and "1f" both give 31.
    if (TLIBCFileGetKeyValue(gpioPath, "gpio", text, sizeof(text), 0) <= 0) return 0;
    *value = static_cast<unsigned>(strtoul(text, nullptr, 16));
    return 1;
}

void Sleep(unsigned microseconds)
{
    usleep(microseconds);
}

const terv_disk::ebox_io::GpioRoute kKernel = {FileWrite, FileRead, Sleep};
const terv_disk::ebox_io::GpioRoute *gRoute = nullptr;

const terv_disk::ebox_io::GpioRoute &Current()
{
    return gRoute != nullptr ? *gRoute : kKernel;
}

}  // namespace

namespace terv_disk::ebox_io {

int GpioWrite(const char *gpioPath, unsigned value)
{
    return Current().write(gpioPath, value);
}

int GpioRead(const char *gpioPath, unsigned *value)
{
    return Current().read(gpioPath, value);
}

void Pause(unsigned microseconds)
{
    Current().pause(microseconds);
}

// Returns the route set before, so a caller can put it back later; null selects the kernel route
// again. Only the pointer is kept, so the table must live as long as it is set.
const GpioRoute *SetGpioRoute(const GpioRoute *route)
{
    return std::exchange(gRoute, route);
}

}  // namespace terv_disk::ebox_io
