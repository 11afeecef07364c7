// Migration steps of the system crontab.
#pragma once

// Drops the obsolete "vacuumdb" and HTML-log removal lines. Never fails.
int UpdateCrondConf(void);
