// The migration steps: functions without arguments that return 0 or more
// for success and a negative value for failure, and log their own failures.
#pragma once

#include "updt_event_log_convert.h"
#include "updt_settings_key_steps.h"
