// Running a start-up script or outside tool for the service control, without a shell.
#include "service_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include "tlibc_proc.h"

int ServiceProgramRun(const char *szPath, const char *szArg1, const char *szArg2, const char *szArg3)
{
    struct stat st{};
    if (szPath == nullptr || stat(szPath, &st) != 0 || !S_ISREG(st.st_mode) || access(szPath, X_OK) != 0) return -1;
    // TLIBCProcExec answers 255 for a program it could not start; the check
    // above already ruled out the usual causes, so 255 is the program's own.
    return TLIBCProcExec(szPath, szArg1, szArg2, szArg3, nullptr);
}
