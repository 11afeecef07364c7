// Programs run through the core runner for C++ callers: output captured, secrets wiped, or output into a file.
#include <cstring>

#include "tlibc_err.h"
#include "tlibc_proc.h"

namespace tlibc {

// Wraps TLIBCProcRun for callers holding C++ strings: each function fills a TLIBC_RUN and returns
// the runner's result. ProcExitStatus goes through ProcCapture and turns a program that never
// started into -1 with an error code.
int ProcCapture(const std::vector<std::string> &argv, std::string *pOut, bool *pStarted, const std::string *pInput)
{
    TLIBC_RUN run;
    run.argv = argv;
    if (pInput != nullptr) {
        run.hasInput = true;
        run.input = *pInput;
    }
    if (pOut != nullptr) run.out.mode = TLIBC_RUN_CAPTURE;
    const int rc = TLIBCProcRun(&run);
    // Wipes only the copy made above; the caller's own string is the caller's to wipe.
    if (!run.input.empty()) explicit_bzero(run.input.data(), run.input.size());
    if (pStarted != nullptr) *pStarted = run.started;
    if (pOut != nullptr) pOut->swap(run.out.captured);
    return rc;
}

int ProcExitStatus(const std::vector<std::string> &argv, const std::string *pInput, std::string *pOut)
{
    bool started = false;
    const int rc = ProcCapture(argv, pOut, &started, pInput);
    if (rc < 0) return -1;
    // Without this check, a result of 0 or more from a program that never ran would pass for its
    // exit status.
    if (!started) {
        TLIBC_ERR_SET(TLIBC_ERR_EXEC_FAILED);
        return -1;
    }
    return rc;
}

int ProcRunInto(const std::vector<std::string> &argv, const char *file)
{
    TLIBC_RUN run;
    run.argv = argv;
    run.out = {TLIBC_RUN_WRITE, file, ""};
    return TLIBCProcRun(&run);
}

}  // namespace tlibc
