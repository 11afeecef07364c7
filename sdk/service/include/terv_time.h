// Time settings: the NTP daemon's configuration line and the time zone,
// whose name lives in "/etc/tervinfo.conf" and whose forms the system reads
// from "/etc/localtime", "/etc/TZ" and "/etc/sysconfig/clock".
#pragma once

#include <cstddef>

#define TERV_ZONE_DIR "/usr/share/zoneinfo/Timezone/"
#define TERV_ZONE_LIST TERV_ZONE_DIR "tzlist"

// Replaces the first line of "/etc/ntp.conf" that holds the key by the line
// (appended when none does), or removes it when szLine is null. 0 or -1.
int TERVTimeUpdateConf(const char *szKey, const char *szLine);

// The zone name into the buffer; *pcbLen gets its length + 1 (with a null
// buffer and size 0 only that). 0, or -1 (also when no zone is set).
int TERVZoneGet(char *szBuf, size_t cbBuf, size_t *pcbLen);

// *pIsDst: 1 when "UTC" of "/etc/sysconfig/clock" is "true" (any case), else
// 0. 0, or -1.
int TERVZoneIsDayLightSaving(int *pIsDst);

// Makes the zone the system's. 1, or -1.
int TERVZoneSet(const char *szZone);
