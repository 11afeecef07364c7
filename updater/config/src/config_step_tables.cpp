// One row a line, in run order; a step joins its table when it is built.
#include "updt_config_tables.h"
#include "updt_steps.h"

const UPDT_CONFIG_STEP gConfigUpdateSteps[] = {
    {0, nullptr, UPDT_CONFIG_ALL},
};

const UPDT_CONFIG_STEP gConfigCheckSteps[] = {
    {0, nullptr, UPDT_CONFIG_ALL},
};
