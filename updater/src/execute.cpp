// Running the updater's shell command lines and tool lines, failures logged.
#include <sys/wait.h>
#include <syslog.h>

#include "tlibc_err.h"
#include "tlibc_proc.h"
#include "updt_execute.h"
#include "updt_shell_status.h"

namespace {
void LogFailure(int line, const char *cmd, int ret)
{
    syslog(LOG_ERR, "%s:%d %s(%d): failed to execute cmd=[%s], ret = %d", TLIBC_SRC_FILE, line, "UPDTExecute",
           line, cmd, ret);
}
}  // namespace

int UPDTExecute(const char *cmd)
{
    if (cmd == nullptr) return -1;
    int status = -1;
    TLIBCProcShellRun(cmd, &status);
    if (status == -1) {
        LogFailure(__LINE__, cmd, -1);
        return -1;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // A command killed by a signal has no exit status: show the raw one.
        LogFailure(__LINE__, cmd, WIFEXITED(status) ? WEXITSTATUS(status) : status);
        return -1;
    }
    return 0;
}

int UPDTExecuteTool(const char *line, const std::vector<std::string> &values)
{
    const int status = UPDTToolWaitStatus(line, values);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return 0;
    LogFailure(__LINE__, UPDTToolText(line, values).c_str(), WIFEXITED(status) ? WEXITSTATUS(status) : status);
    return -1;
}
