// The migration mode's record of the steps that change their settings again
// at every run (a rotation, a scrambling, a switch set back): each that
// succeeded is recorded under the run's key, so that a migration run again
// after a power cut does not repeat it.
#pragma once

#include <string>
#include <vector>

#include "config_walk.h"
#include "updt_config_update.h"

namespace updt_config {

// Root's alone, beside the settings it guards.
constexpr const char *kRecordFile = "/etc/tervmigrate.record";
// The running system's version file.
constexpr const char *kRunningVersionFile = "/etc.defaults/VERSION";

class MigrationRecord : public StepRecord {
public:
    // The key of a run: the previous build and small-fix number, the
    // running build and small-fix number (from kRunningVersionFile) and the
    // event. A record of another key, or one that cannot be read, holds no
    // step. Without the running build nothing is skipped or recorded.
    explicit MigrationRecord(const UPDT_CONFIG_UPDATE_INFO &info);

    bool Ran(const UPDT_CONFIG_STEP &row) const override;
    // Rewrites the record with the row added (a failure is logged: the step
    // then runs again next time, as it always did).
    void Succeeded(const UPDT_CONFIG_STEP &row) override;

private:
    std::string key_;
    std::vector<std::string> done_;
    mutable bool warned_ = false;
};

}  // namespace updt_config
