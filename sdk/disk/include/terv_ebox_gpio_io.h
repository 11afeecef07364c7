// Access to the expansion-unit chips' GPIO files and the pauses between
// accesses. The platform's driver takes one written number per access and
// answers a read with the register that write selected, which no plain file
// can do; everything passes here so that a register model can stand in.
#pragma once

namespace terv_disk::ebox_io {

struct GpioRoute {
    // Writes "0x%x" of the value to the file; 1 when something was written.
    int (*write)(const char *gpioPath, unsigned value);
    // 1 and the key "gpio" of the file read as a hexadecimal number, else 0.
    int (*read)(const char *gpioPath, unsigned *value);
    void (*pause)(unsigned microseconds);
};

int GpioWrite(const char *gpioPath, unsigned value);
int GpioRead(const char *gpioPath, unsigned *value);
void Pause(unsigned microseconds);

// Routes every access to route (null: the kernel's again), which the caller
// keeps alive while installed; returns the previous route (null when it was
// the kernel's).
const GpioRoute *SetGpioRoute(const GpioRoute *route);

}  // namespace terv_disk::ebox_io
