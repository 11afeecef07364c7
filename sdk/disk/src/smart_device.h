// Opening a disk for SMART commands.
#pragma once

namespace terv_disk {

// Read-only and non-blocking, so a busy or sleeping drive does not hold the
// caller. -1 with "<func>(<line>) open device <path> fail" logged.
int SmartDeviceOpen(const char *func, int line, const char *szDevPath);

}  // namespace terv_disk
