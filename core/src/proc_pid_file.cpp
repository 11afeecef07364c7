// Pid files: written, read, signalled, and whether their process still lives.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "tlibc_check.h"
#include "tlibc_fixed_path.h"
#include "tlibc_proc.h"

namespace {

constexpr mode_t kPidFileMode = 0644;

}  // namespace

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
    // put at the name. Its pid is signalled: others may not write it,
    // whatever the umask.
    const int fd = tlibc::OpenRegular(szPath, O_WRONLY | O_CREAT | O_TRUNC, kPidFileMode);
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || ((st.st_mode & 022) != 0 && fchmod(fd, kPidFileMode) != 0)) {
        close(fd);
        return -1;
    }
    FILE *fp = fdopen(fd, "w");
    if (fp == nullptr) {
        close(fd);
        return -1;
    }
    int written = fprintf(fp, "%u\n", static_cast<unsigned>(getpid()));
    // The pid reaches the file only at the flush: a full disk shows here.
    if (fclose(fp) != 0 || written < 0) return -1;
    return 0;
}

int TLIBCProcPidFileRead(const char *szPath)
{
    if (szPath == nullptr) return -1;
    // Only an own file names a process to signal: another user's file, a
    // link or a second name is refused, and a FIFO is not waited on.
    FILE *fp = tlibc::FopenRegular(szPath, "r");
    if (fp == nullptr) {
        if (errno != ENOENT) {
            syslog(LOG_ERR, "%s:%d %s is no pid file of root's, errno=%m", TLIBC_SRC_FILE, __LINE__, szPath);
        }
        return -1;
    }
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
