// Disk copies in progress: their status files in "/tmp", the progress they report, and stopping them.
#include <signal.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "terv_disk_info.h"
#include "tlibc_check.h"
#include "tlibc_err.h"
#include "tlibc_fixed_path.h"
#include "tlibc_proc.h"
#include "tlibc_raii.h"
#include "tlibc_tmp_names.h"

namespace {

// The pid behind the file name's last "."; 0 when that is no decimal number
// (kill of 0 or less would reach a whole group, or every process).
pid_t PidOf(const char *szPath)
{
    const char *dot = strrchr(szPath, '.');
    if (dot == nullptr || dot[1] == '\0') return 0;
    long pid = 0;
    for (const char *p = dot + 1; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return 0;
        pid = pid * 10 + (*p - '0');
        if (pid > INT_MAX) return 0;
    }
    return static_cast<pid_t>(pid);
}

// Anyone may create files in /tmp: only an own regular file with one name
// names a copy that may be killed (a second name of root's file is no copy).
bool Trusted(const char *szPath)
{
    return tlibc::IsOwnFile(szPath);
}

}  // namespace

int TERVDiskDDFileFind(const char *szName, char *szPath, int size, int *pPid)
{
    if (!TLIBC_ARG_CHECK_QUIET(szName != nullptr && (szPath == nullptr || size > 0))) return -1;
    const char *slash = strrchr(szName, '/');
    std::string pattern = std::string(TLIBC_TMP_DD_STATUS_PREFIX) + (slash != nullptr ? slash + 1 : szName) + ".*";
    tlibc::Glob found(pattern.c_str(), 0);
    for (size_t i = 0; i < found.count(); ++i) {
        if (!Trusted(found[i])) continue;
        pid_t pid = PidOf(found[i]);
        if (!TLIBCProcIsAlive(pid)) {
            unlink(found[i]);
            continue;
        }
        if (szPath != nullptr && snprintf(szPath, static_cast<size_t>(size), "%s", found[i]) >= size) {
            TLIBC_ERR_SET(TLIBC_ERR_BUFFER_TOO_SMALL);
            return -1;
        }
        if (pPid != nullptr) *pPid = pid;
        return 0;
    }
    TLIBC_ERR_SET(TLIBC_ERR_KEY_NOT_FOUND);
    return -1;
}

int TERVDiskDDStatusGet(const char *szName, uint64_t *pDoneMiB, uint64_t *pTotalMiB)
{
    if (!TLIBC_ARG_CHECK_QUIET(szName != nullptr && pDoneMiB != nullptr && pTotalMiB != nullptr)) return -1;
    char path[PATH_MAX];
    if (TERVDiskDDFileFind(szName, path, sizeof(path), nullptr) != 0) return 0;
    tlibc::File fp(fopen(path, "r"));
    if (!fp) return 0;
    unsigned long long done = 0;
    unsigned long long total = 0;
    if (fscanf(fp.get(), "%llu/%llu\n", &done, &total) != 2) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_FORMAT);
        return -1;
    }
    *pDoneMiB = done >> 20;
    *pTotalMiB = total >> 20;
    return 0;
}

int TERVDiskDDStop(const char *szName)
{
    if (szName == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    int pid = 0;
    if (TERVDiskDDFileFind(szName, nullptr, 0, &pid) != 0) return 0;
    if (kill(pid, SIGKILL) != 0) {
        syslog(LOG_ERR, "%s:%d failed to kill %d, errno=%m", TLIBC_SRC_FILE, __LINE__, pid);
        TLIBC_ERR_SET(TLIBC_ERR_SYSTEM_FAILED);
        return -1;
    }
    return 0;
}
