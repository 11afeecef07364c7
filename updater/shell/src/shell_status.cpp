#include "tlibc_proc.h"
#include "updt_shell_status.h"

int UPDTShellStatus(const std::string &cmd)
{
    return TLIBCProcShellRun(cmd.c_str());
}
