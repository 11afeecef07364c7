// The raised priority of storage web handlers while high availability runs.
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

#include "terv_ha.h"
#include "tlibc_check.h"
#include "tlibc_proc.h"

namespace {

constexpr int kIoprioWhoProcess = 1;

// Storage web handlers; their library calls must not wait behind the load.
constexpr const char *kBoostedProcesses[] = {
    "iscsi.cgi", "iscsihandler.cgi", "poolhandler.cgi", "sparehandler.cgi", "storagehandler.cgi", "volumehandler.cgi",
};

}  // namespace

int TERVHAIsBoostedProcess()
{
    if (!TERVHAIsRunning()) return 0;
    TLIB_PROC_INFO *info = nullptr;
    if (TLIBCProcGetByPid(getpid(), &info) != 0) return 0;
    // The kernel keeps 15 characters of a name: a prefix of a listed name matches.
    size_t len = strlen(info->name);
    int boosted = 0;
    for (const char *name : kBoostedProcesses) {
        if (len > 0 && strncmp(name, info->name, len) == 0) boosted = 1;
    }
    TLIBCProcInfoFree(info);
    return boosted;
}

int TERVHAGetPriority(int *pNice, int *pIoPriority)
{
    if (pNice == nullptr || pIoPriority == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return 0;
    }
    *pNice = getpriority(PRIO_PROCESS, 0);
    *pIoPriority = static_cast<int>(syscall(SYS_ioprio_get, kIoprioWhoProcess, getpid()));
    return 1;
}

int TERVHASetPriority(int nice, int ioPriority)
{
    setpriority(PRIO_PROCESS, 0, nice);
    return static_cast<int>(syscall(SYS_ioprio_set, kIoprioWhoProcess, getpid(), ioPriority));
}
