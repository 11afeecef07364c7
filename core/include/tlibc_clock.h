// The one "now" that the libraries read: the system clock, unless a test
// fixed it for its own process (the sandbox may not set the real clock).
#pragma once

#include <ctime>

// The current time in seconds.
time_t TLIBCClockNow();

// A replacement for the system clock; null restores it.
using TLIBC_CLOCK_SOURCE = time_t (*)();
void TLIBCClockSourceSet(TLIBC_CLOCK_SOURCE source);
