// The one way the disk code reaches a drive: drive-command, SCSI generic and
// SCSI command requests on an open descriptor. Its normal form is the
// kernel's ioctl; a model of the drives can take its place.
#pragma once

namespace terv_disk {

struct DriveTransport {
    // The ioctl's result, with errno as the request left it.
    int (*request)(int fd, unsigned long request, void *arg);
};

int DriveRequest(int fd, unsigned long request, void *arg);

// Puts `transport` in place (nullptr: the kernel's ioctl again), which the
// caller keeps alive while installed, and gives back the one it replaces
// (nullptr when it was the kernel's).
const DriveTransport *DriveTransportSet(const DriveTransport *transport);

}  // namespace terv_disk
