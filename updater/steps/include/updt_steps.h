// The migration steps: functions without arguments that return 0 or more
// for success and a negative value for failure, and log their own failures.
#pragma once

#include "updt_account_steps.h"
#include "updt_backup_sched_steps.h"
#include "updt_backup_steps.h"
#include "updt_crontab_steps.h"
#include "updt_domain_steps.h"
#include "updt_event_log_convert.h"
#include "updt_folder_meta_steps.h"
#include "updt_network_steps.h"
#include "updt_package_file_steps.h"
#include "updt_recycle_bin_steps.h"
#include "updt_settings_key_steps.h"
#include "updt_smart_steps.h"
#include "updt_smb_steps.h"
#include "updt_time_steps.h"
