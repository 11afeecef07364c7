// Expansion units: disk enclosures behind SATA port multipliers on the
// eSATA ports.
#pragma once

// A new read-write descriptor of the hardware-control device
// "/dev/tervbios", which the caller closes; -1 with errno (the error state
// is left alone).
int TERVBiosDevOpen();

// 1 when the platform supports expansion units, else 0. Asked of the
// hardware-control device until it once says yes.
int TERVEBoxIsSupported();
