// Running the platform's tools without a shell for the share helpers, input fed and output kept.
#include "share_tool.h"

#include <cstring>

#include "tlibc_err.h"
#include "tlibc_proc.h"

namespace terv_share_detail {

int ToolRun(const std::vector<std::string> &argv, const std::string *pInput, std::string *pOut)
{
    TLIBC_RUN run;
    run.argv = argv;
    if (pInput != nullptr) {
        run.hasInput = true;
        run.input = *pInput;
    }
    if (pOut != nullptr) run.out.mode = TLIBC_RUN_CAPTURE;
    const int rc = TLIBCProcRun(&run);
    // The input may be a secret: it does not outlive the run.
    if (!run.input.empty()) explicit_bzero(run.input.data(), run.input.size());
    if (pOut != nullptr) *pOut = std::move(run.out.captured);
    if (rc < 0) return -1;
    if (!run.started) {
        TLIBC_ERR_SET(TLIBC_ERR_EXEC_FAILED);
        return -1;
    }
    return rc;
}

}  // namespace terv_share_detail
