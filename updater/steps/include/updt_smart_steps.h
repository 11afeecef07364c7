// Migration step of the S.M.A.R.T. test schedules.
#pragma once

// Turns each line of "/usr/terv/etc/smarttasks.info" into a scheduler task,
// then drops the old "/usr/terv/bin/smartctl" crontab lines. The file goes in
// every case. 0 (also without the file), or -1 (logged).
int UpdateSmartTasksToScheduler(void);
