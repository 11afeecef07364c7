// Migration steps of the system crontab.
#pragma once

// Drops the obsolete "vacuumdb" and HTML-log removal lines. Never fails.
int UpdateCrondConf(void);

// Every "/sbin/poweroff" schedule becomes a schedule of the power-off
// feasibility check at the same times; cron is not signalled.
int UpdatePoweroffTask(void);

// Moves the automatic-update schedule from its old script to the new update
// command. 0 also when there is none to move.
int UpdateAutoUpdateSchedule(void);
