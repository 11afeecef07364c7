// Setting the kernel's time zone, or a test's recorder in its place.
#include <sys/time.h>

#include "terv_kernel_time.h"

namespace {
int KernelSet(int minutesWest)
{
    struct timezone tz = {minutesWest, 0};
    return settimeofday(nullptr, &tz) == 0 ? 0 : -1;
}

TERV_KERNEL_TIME_ZONE_SETTER gSetter = KernelSet;
}  // namespace

int TERVKernelTimeZoneSet(int minutesWest)
{
    return gSetter(minutesWest);
}

void TERVKernelTimeZoneSetterSet(TERV_KERNEL_TIME_ZONE_SETTER setter)
{
    gSetter = setter != nullptr ? setter : KernelSet;
}
