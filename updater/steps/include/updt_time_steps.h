// Migration steps of the time settings: the time zone and the NTP daemon's
// configuration.
#pragma once

// Applies the configured time zone again.
int UpdateZoneInfo(void);

// Drops the ntpdate crontab line and rewrites "/etc/ntp.conf" around one
// preferred server. Logs its failures and returns 0.
int UpdateNtpConf(void);
