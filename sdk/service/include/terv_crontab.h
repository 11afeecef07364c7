// Crontab schedules: one command that cron runs as root at a fixed minute of
// some hours of some weekdays, kept as one line of "/etc/crontab" and found
// again by its command text (the first line, not a comment, that holds it).
#pragma once

#define TERV_CRONTAB_FILE "/etc/crontab"
#define TERV_CROND_PID_FILE "/var/run/crond.pid"

// Callers clear it; it holds no pointers.
typedef struct {
    int weekdays;       // bit d: cron day of week d (0 Sunday); 127 every day
    int start_hour;     // 0..23
    int hour_interval;  // 0..23; 0: once a day at start_hour
    int end_hour;       // 0..23, not below start_hour
    int minute;         // 0..59
    int runs_per_day;   // filled by TERVScheduleGet
    char command[1024];
} TERVSCHEDULE;

// 1 found and read (command: the first word of the line's command); 0 no
// line holds the text (0x2000); -1 failure.
int TERVScheduleGet(const char *szCommand, TERVSCHEDULE *pSchedule);

// Writes the schedule's line: appended with append non-zero, else replacing
// the first line of its command (appended when there is none). The plain
// form then makes crond reread the file. 0 or -1.
int TERVScheduleSet(const TERVSCHEDULE *pSchedule, int append);
int TERVScheduleSetNoHup(const TERVSCHEDULE *pSchedule, int append);

// Removes the first line of the command (none is success). 0 or -1.
int TERVScheduleRemove(const char *szCommand);
int TERVScheduleRemoveNoHup(const char *szCommand);

// Makes crond reread the crontab: a hang-up to the pid of
// "/var/run/crond.pid" when that is a regular file. 0 (also without the
// file), or the failing status of the kill command; callers log it.
int TERVCrondHup();

// Replaces the first line of the command by szNewLine (appended when none
// holds it), or removes it when szNewLine is null; then "/etc/crontab" gets
// mode 0644 and, when signal is exactly 1, crond a hang-up. 0 or -1.
int TERVCrontabUpdate(const char *szCommand, const char *szNewLine, int signal);
