// The kernel's time zone: the one device of the time settings. Production
// sets it with settimeofday; tests install a recorder, since the sandbox
// holds no right to the call.
#pragma once

// Tells the kernel the zone's offset (minutes west of Greenwich, no
// daylight-saving type) without changing the time. 0, or -1.
int TERVKernelTimeZoneSet(int minutesWest);

using TERV_KERNEL_TIME_ZONE_SETTER = int (*)(int minutesWest);
// Replaces the kernel call; null restores it.
void TERVKernelTimeZoneSetterSet(TERV_KERNEL_TIME_ZONE_SETTER setter);
