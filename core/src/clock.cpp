// The library's "now": the system clock unless a test put its own clock source in.
#include "tlibc_clock.h"

#include <utility>

namespace {
time_t SystemClock()
{
    return time(nullptr);
}

const TLIBC_CLOCK_SOURCE kSystem = {SystemClock};
const TLIBC_CLOCK_SOURCE *gClockSource = nullptr;

const TLIBC_CLOCK_SOURCE &Current()
{
    return gClockSource != nullptr ? *gClockSource : kSystem;
}
}  // namespace

time_t TLIBCClockNow()
{
    return Current().now();
}

const TLIBC_CLOCK_SOURCE *TLIBCClockSourceSet(const TLIBC_CLOCK_SOURCE *source)
{
    return std::exchange(gClockSource, source);
}
