// The one way to run a fixed shell line.
#include <unistd.h>

#include "tlibc_file_lock.h"
#include "tlibc_proc.h"
#include "proc_wait.h"

int TLIBCProcShellRun(const char *szLine, int *pWaitStatus)
{
    if (pWaitStatus != nullptr) *pWaitStatus = -1;
    if (szLine == nullptr) return -1;
    // A handler of the caller must not collect the shell before we do.
    tlibc_detail::SigChldDefault sigchld;
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        // The locks are the caller's: the line must neither hold nor release them.
        TLIBCFileLockCloseAll();
        execl("/bin/sh", "sh", "-c", szLine, static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (tlibc_detail::WaitPid(pid, &status, 0) != pid) return -1;
    if (pWaitStatus != nullptr) *pWaitStatus = status;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
