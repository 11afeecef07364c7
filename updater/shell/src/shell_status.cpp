// Running shell command lines and tool lines where the caller needs the exit status or the output.
#include <sys/wait.h>

#include "tlibc_proc.h"
#include "tlibc_proc_line.h"
#include "updt_shell_quote.h"
#include "updt_shell_status.h"

int UPDTShellStatus(const std::string &cmd)
{
    return TLIBCProcShellRun(cmd.c_str());
}

int UPDTToolWaitStatus(const char *line, const std::vector<std::string> &values)
{
    const std::vector<tlibc::ToolWords> words(values.begin(), values.end());
    const tlibc::ToolResult run = tlibc::ToolRunAsCaller(line, words);
    // The shell's answer for a program it cannot start.
    return run.started ? run.status : 127 << 8;
}

int UPDTToolStatus(const char *line, const std::vector<std::string> &values)
{
    const int status = UPDTToolWaitStatus(line, values);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string UPDTToolText(const char *line, const std::vector<std::string> &values)
{
    std::string text;
    size_t index = 0;
    for (const char *p = line; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            text += UPDTShellQuote(index < values.size() ? values[index] : std::string());
            ++index;
            ++p;
        } else {
            text += *p;
        }
    }
    return text;
}
