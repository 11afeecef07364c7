#include <sys/wait.h>

#include <cstdlib>

#include "updt_shell_status.h"

int UPDTShellStatus(const std::string &cmd)
{
    int status = system(cmd.c_str());
    if (status == -1 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}
