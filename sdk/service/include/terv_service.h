// Services, network and Windows domain.
#pragma once

#include "terv_crontab.h"
#include "terv_nsswitch.h"
#include "terv_time.h"
