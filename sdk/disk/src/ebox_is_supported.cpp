// Whether the model supports expansion units, asked of the hardware-control device.
#include <unistd.h>

#include "terv_bios_dev_io.h"
#include "terv_ebox.h"

namespace {

// Request "K" 41 of the hardware-control device: a 4-byte capability value.
constexpr unsigned long kEBoxCapabilityRequest = 0x80044B29;

// Kept once it is 1; until then every call asks the device again.
int gEBoxSupported = 0;

}  // namespace

int TERVEBoxIsSupported()
{
    if (gEBoxSupported != 0) return gEBoxSupported;
    int fd = TERVBiosDevOpen();
    if (fd < 0) return 0;
    int value = 0;
    int rc = terv_disk::bios::Request(fd, kEBoxCapabilityRequest, &value, sizeof(value));
    close(fd);
    // 3 counts as no support, as 0 does.
    if (rc >= 0 && value != 0 && value != 3) gEBoxSupported = 1;
    return gEBoxSupported;
}
