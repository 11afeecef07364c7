// The boot loader stage on the factory partition "/dev/tervboot1" of the
// models that boot through it, and the hardware model text.
#pragma once

// Writes the update's "stage2" and its checksum lines into "boot/grub/" of
// the factory partition when the model needs it and the running build is
// older than 3810: 1 written, 0 nothing to do, -1 failure. The partition is
// locked again before it returns.
int UPDTFactoryUpdateGrub();

// Verifies the mounted factory partition: bit 0 of the mask "boot/grub/", a
// mask above 1 also the root. 0 or -1; a mask of 0 is refused.
int TERVFactoryVerifyPatch(int mask);

// The first line of "/proc/sys/kernel/terv_hw_version" (at most size - 1
// characters, a trailing newline kept) cut before its first "-j": 0, or -1.
int TERVSystemHWVersionGet(char *szBuf, int size);
