// The two step tables of the configuration migration.
#pragma once

#include "updt_config_update.h"

// The update steps, in the order they must run (not sorted by build). The
// end of a full update walks only this table.
extern const UPDT_CONFIG_STEP gConfigUpdateSteps[];

// The checks, all of build 0, walked after the update steps at a boot event.
extern const UPDT_CONFIG_STEP gConfigCheckSteps[];
