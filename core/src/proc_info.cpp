// A process's details read from its status file in "/proc", found by their labels.
#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tlibc_check.h"
#include "tlibc_file_key_value.h"
#include "tlibc_proc.h"
#include "tlibc_szlist.h"

namespace {

// The line of the status file that begins with the label, or null.
const char *FindLine(const TLIB_SZLIST *pList, const char *label)
{
    size_t len = strlen(label);
    for (int i = 0; i < pList->nItem; ++i) {
        const char *line = TLIBCSzListGet(pList, i);
        if (line != nullptr && strncmp(line, label, len) == 0) return line;
    }
    return nullptr;
}

// Finds the labelled line and reads `count` fields from it with the format.
// The kernel has moved these lines over the years: they are found by their
// labels, not by their numbers.
bool ParseLine(const TLIB_SZLIST *pList, const char *label, const char *what, const char *format, int count, ...)
{
    const char *line = FindLine(pList, label);
    if (line == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_SYSTEM_FAILED);
        return false;
    }
    va_list ap;
    va_start(ap, count);
    int parsed = vsscanf(line, format, ap);
    va_end(ap);
    if (parsed != count) {
        TLIBC_ERR_SET(TLIBC_ERR_SYSTEM_FAILED);
        int len = static_cast<int>(strcspn(line, "\n"));
        syslog(LOG_ERR, "%s:%d Fail to parse %s from %.*s" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, what, len,
               line, TLIBC_ERR_ARGS);
        return false;
    }
    return true;
}

}  // namespace

int TLIBCProcGetByPid(int pid, TLIB_PROC_INFO **ppInfo)
{
    if (!TLIBC_ARG_CHECK_QUIET(0 < pid) || !TLIBC_ARG_CHECK_QUIET(((void *)0) != ppInfo)) return -1;
    auto *info = static_cast<TLIB_PROC_INFO *>(calloc(1, sizeof(TLIB_PROC_INFO)));
    TLIB_SZLIST *lines = TLIBCSzListAlloc(4096);
    if (info == nullptr || lines == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        free(info);
        TLIBCSzListFree(lines);
        return -1;
    }
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/status", pid);
    // The name takes at most 15 bytes: the kernel's are 15, but the file
    // escapes some characters.
    bool ok = TLIBCFileReadLines(path, &lines) == 0 &&
              ParseLine(lines, "Name:", "Name", "Name:\t%15s", 1, info->name) &&
              ParseLine(lines, "State:", "State", "State:\t%c", 1, &info->state) &&
              ParseLine(lines, "PPid:", "PPid", "PPid:\t%d", 1, &info->ppid) &&
              ParseLine(lines, "Uid:", "Uid", "Uid:\t%d\t%d\t%*d\t%*d", 2, &info->uid, &info->euid) &&
              ParseLine(lines, "Gid:", "Gid", "Gid:\t%d\t%d\t%*d\t%*d", 2, &info->gid, &info->egid);
    TLIBCSzListFree(lines);
    if (!ok) {
        free(info);
        return -1;
    }
    info->pid = pid;
    *ppInfo = info;
    return 0;
}

void TLIBCProcInfoFree(TLIB_PROC_INFO *pInfo)
{
    free(pInfo);
}
