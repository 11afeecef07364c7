// The dispatcher's walk of one table, shared by the full update's call and
// the migration mode, which keeps a record of the steps that may not run
// twice.
#pragma once

#include <cstdint>

#include "updt_config_update.h"

namespace updt_config {

// What a walk asks of a record: whether a row already ran for this run's
// key, and that it just ran with success.
class StepRecord {
public:
    virtual ~StepRecord() = default;
    virtual bool Ran(const UPDT_CONFIG_STEP &row) const = 0;
    virtual void Succeeded(const UPDT_CONFIG_STEP &row) = 0;
};

// UPDTConfigUpdate's walk; with a record, a row it holds is skipped as a
// row of another build is, and each row that succeeds is told to it.
int Walk(uint32_t build, int event, const UPDT_CONFIG_STEP *pSteps, StepRecord *record);

}  // namespace updt_config
