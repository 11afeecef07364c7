// What the partition commands share: numbers as the tool's options print
// them, and the run that logs a failing command line.
#pragma once

#include <syslog.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tlibc_proc_line.h"

namespace terv_storage {

inline std::string Hex(int value)
{
    char buf[16];
    snprintf(buf, sizeof buf, "%x", static_cast<unsigned>(value));
    return buf;
}

inline std::string Dec(uint64_t value)
{
    return std::to_string(value);
}

// The disk's name behind "/dev/", for the tool's output files.
inline std::string DiskName(const char *disk)
{
    std::string name = disk;
    return name.rfind("/dev/", 0) == 0 ? name.substr(5) : name;
}

// 0, or -1 after "Failed to [line], err=code" with the caller's file and line.
inline int RunLogged(const char *file, int line, const char *command,
                     const std::vector<tlibc::ToolWords> &values)
{
    tlibc::ToolResult run = tlibc::ToolRun(command, values);
    if (!run.Failed()) return 0;
    syslog(LOG_ERR, "%s:%d Failed to [%s], err=%d", file, line, run.line.c_str(), run.ExitCode());
    return -1;
}

}  // namespace terv_storage

#define TERV_PARTITION_RUN(...) ::terv_storage::RunLogged(TLIBC_SRC_FILE, __LINE__, __VA_ARGS__)
