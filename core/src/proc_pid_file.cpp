// Pid files: written, read, signalled, and whether their process still lives.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "tlibc_check.h"
#include "tlibc_fixed_path.h"
#include "tlibc_proc.h"

int TLIBCProcIsAlive(pid_t pid)
{
    // kill() of 0 or a negative pid reaches a whole process group, or every
    // process: never an answer about one process.
    if (pid <= 0) return 0;
    return kill(pid, 0) == 0 || errno == EPERM ? 1 : 0;
}

int TLIBCProcPidFileWrite(const char *szPath)
{
    if (szPath == nullptr) return -1;
    // Some pid files lie in "/tmp": never written through what another user
    // put at the name.
    FILE *fp = tlibc::FopenRegular(szPath, "w");
    if (fp == nullptr) return -1;
    int written = fprintf(fp, "%u\n", static_cast<unsigned>(getpid()));
    // The pid reaches the file only at the flush: a full disk shows here.
    if (fclose(fp) != 0 || written < 0) return -1;
    return 0;
}

int TLIBCProcPidFileRead(const char *szPath)
{
    if (szPath == nullptr) return -1;
    FILE *fp = fopen(szPath, "r");
    if (fp == nullptr) return -1;
    unsigned pid = 0;
    if (fscanf(fp, "%u\n", &pid) != 1) pid = 0;
    fclose(fp);
    return static_cast<int>(pid);
}

int TLIBCProcSignalByPidFile(const char *szPath, int sig)
{
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != szPath) || !TLIBC_ARG_CHECK_QUIET(0 <= sig)) return -1;
    int pid = TLIBCProcPidFileRead(szPath);
    if (pid <= 0) {
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return -1;
    }
    if (kill(pid, sig) != 0) {
        TLIBC_ERR_SET(TLIBC_ERR_SYSTEM_FAILED);
        return -1;
    }
    return 0;
}

int TLIBCProcPidFileIsAlive(const char *szPath)
{
    return TLIBCProcSignalByPidFile(szPath, 0) == 0 ? 1 : 0;
}
