#include "tlibc_clock.h"

namespace {
time_t SystemClock()
{
    return time(nullptr);
}

TLIBC_CLOCK_SOURCE gClockSource = SystemClock;
}  // namespace

time_t TLIBCClockNow()
{
    return gClockSource();
}

void TLIBCClockSourceSet(TLIBC_CLOCK_SOURCE source)
{
    gClockSource = source != nullptr ? source : SystemClock;
}
