// The configuration migration: a run's record, the step rows and the
// dispatcher that walks a table of them.
#pragma once

#include <cstdint>

// Boot events, named on the command line by exact text. A run for "all"
// takes every row whatever its event.
enum UPDT_CONFIG_EVENT : int {
    UPDT_CONFIG_BEFORE_NETWORK_START = 1,   // "before_network_start"
    UPDT_CONFIG_BEFORE_SPACE_ASSEMBLE = 2,  // "before_space_assemble"
    UPDT_CONFIG_BEFORE_ZIZAD_START = 3,     // "before_zizad_start"
    UPDT_CONFIG_BEFORE_SERVICE_START = 4,   // "before_service_start"
    UPDT_CONFIG_ALL = 5,                    // "all"
};

// One migration run.
struct UPDT_CONFIG_UPDATE_INFO {
    int build;      // "buildnumber" from before the update; never 0
    int smallfix;   // "smallfixnumber", -1 when absent or empty; only logged
    int event;      // UPDT_CONFIG_EVENT
};

// One row of a step table. A table ends with the row {0, nullptr, UPDT_CONFIG_ALL}.
struct UPDT_CONFIG_STEP {
    // The build that introduced the step; 0 runs it at every migration of its event.
    uint32_t build;
    // 0 or more for success; a step logs its own failures.
    int (*step)(void);
    // The event at which it runs (1 to 4).
    uint32_t event;
};

// Fills the record from the version file's "buildnumber" and
// "smallfixnumber" and the event name. 0, or -1 (logged) for a null
// argument, an unknown event name, or a build number that is missing or 0.
int UPDTConfigUpdateInfoGet(const char *szVersionFile, const char *szEvent, UPDT_CONFIG_UPDATE_INFO *pInfo);

// Runs, in table order, the rows of the event (every row for "all") that
// have build 0 or a build not below the previous build (unsigned). A failing
// step is logged and the walk goes on. 0, or -1 when any step failed.
int UPDTConfigUpdate(uint32_t build, int event, const UPDT_CONFIG_STEP *pSteps);

// The migration at a boot event: the record from the version file, then
// the update steps and, whatever they gave, the check steps. The steps that
// change their settings again at every run (the warning-percentage
// rotation, the DDNS password scrambling, the time server switch) are
// recorded in "/etc/tervmigrate.record" when they succeed, under the
// previous and the running build and small-fix numbers and the event, and
// skipped by a later run under the same key. 0, or -1 when the version
// file's record cannot be read or either walk failed.
int UPDTConfigMigrate(const char *szVersionFile, const char *szEvent, const UPDT_CONFIG_STEP *pUpdateSteps,
                      const UPDT_CONFIG_STEP *pCheckSteps);
