// Migration steps of the backup applications' schedules: crontab lines
// become scheduler tasks whose ids the tasks' sections record.
#pragma once

// Moves the crontab schedule of szCronCommand (the old line's command) into
// a new scheduler task running szTaskCommand, records its id as
// "schedule_id" of the section szTaskName and, for LUN backup types 3 and 4,
// the "dest_type" flag. Without a schedule the section keeps an id above 0,
// else gets -1. 0, or -1 (logged).
int UpdateBackupSchedToTask(const char *szCronCommand, const char *szTaskCommand, const char *szConfFile,
                            const char *szTaskName, int taskType);

// Every task of the local, network, S3 and LUN backup files. -1 when a list
// could not be had, a task's conversion failed or LUN settings were
// unreadable; every task is visited all the same.
int UpdateBackupSchedules(void);

// Gives every scheduler task recorded in the file's sections the current
// command, printed with szFormat from the program and the section name.
// 0, or -1 (logged) when one could not be loaded.
int UpdateBackupSchedSetting(const char *szConfFile, const char *szProgram, const char *szFormat);

// The four backup files; failures are only logged. Returns 0.
int UpdateAllBackupSchedSetting(void);

// LUN backup "dest_type" flags "1" and "0" become "network", "internal" or
// "external", through a copy in "/tmp" put back at the end. 0 (also without
// the file), or -1 (logged; the file is then as it was).
int UpdateLunBkpConf(void);
