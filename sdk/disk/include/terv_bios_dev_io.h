// Requests to the hardware-control device "/dev/tervbios". Every request of
// the SDK and the scheduler passes here, so that a device model can answer
// where the kernel has no such driver.
#pragma once

#include <cstddef>

namespace terv_disk::bios {

// Sends request `code` on a descriptor of TERVBiosDevOpen with the argument
// record (argSize bytes, read and written by the driver), or with none (null
// and 0; the driver then gets 0). Returns the request's own result; -1 with
// errno on failure.
int Request(int fd, unsigned long code, void *arg, size_t argSize);

struct RequestRoute {
    int (*request)(int fd, unsigned long code, void *arg, size_t argSize);
};

// Routes every Request to route (null: the kernel again), which the caller
// keeps alive while installed; returns the previous route (null when it was
// the kernel).
const RequestRoute *SetRequestRoute(const RequestRoute *route);

}  // namespace terv_disk::bios
