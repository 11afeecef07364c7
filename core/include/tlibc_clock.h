// The "now" that the libraries read for dates, ages and schedules: the
// system clock, unless a test fixed it for its own process (the sandbox may
// not set the real clock). The time stamps of the event log's syslog lines
// and of the updater's log file read the system clock directly.
#pragma once

#include <ctime>

// The current time in seconds.
time_t TLIBCClockNow();

// A replacement for the system clock.
struct TLIBC_CLOCK_SOURCE {
    time_t (*now)();
};
// Routes "now" to source (null: the system clock again), which the caller
// keeps alive while installed; returns the previous source (null when it was
// the system clock).
const TLIBC_CLOCK_SOURCE *TLIBCClockSourceSet(const TLIBC_CLOCK_SOURCE *source);
