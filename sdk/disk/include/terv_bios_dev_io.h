// Requests to the hardware-control device "/dev/tervbios". Every request of
// the SDK and the scheduler passes here, so that a device model can answer
// where the kernel has no such driver.
#pragma once

#include <cstddef>

namespace terv_bios {

// Sends request `code` on a descriptor of TERVBiosDevOpen with the argument
// record (argSize bytes, read and written by the driver), or with none (null
// and 0; the driver then gets 0). Returns the request's own result; -1 with
// errno on failure.
int Request(int fd, unsigned long code, void *arg, size_t argSize);

using RequestFn = int (*)(int fd, unsigned long code, void *arg, size_t argSize);

// Routes every Request to fn (null: the kernel again); returns the previous
// route.
RequestFn SetRequestRoute(RequestFn fn);

}  // namespace terv_bios
