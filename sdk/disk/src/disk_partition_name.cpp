// The name and device path of a disk's partition, in the scheme the model uses, never cut short.
#include <syslog.h>

#include <cstdio>
#include <cstring>

#include "terv_disk_info.h"
#include "tlibc_conf.h"
#include "tlibc_err.h"

namespace {

// Composes partition names and their /dev paths from a disk and a partition number. The path
// function obtains the name first and puts /dev/ before it; both finish in FormatWhole, which
// empties the output and fails when the text does not fit. Rejected arguments are logged with an
// error code here, and the callers return -1.
void BadArguments()
{
    syslog(LOG_ERR, "%s:%d out put szPartitionPath can not be NULL and path length can't be zero", TLIBC_SRC_FILE,
           __LINE__);
    TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
}

// snprintf that refuses to cut: "sdq1" cut to "sdq" would name the whole disk.
template <typename... Args>
int FormatWhole(char *buf, int size, const char *format, Args... args)
{
    int n = snprintf(buf, static_cast<size_t>(size), format, args...);
    // n leaves out the terminator, so n equal to size is already too long: sdq1 needs 5 bytes, not
    // 4.
    if (n < 0 || n >= size) {
        buf[0] = '\0';
        TLIBC_ERR_SET(TLIBC_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    return 0;
}

}  // namespace

int TERVDiskDevicePartitionNameGet(const char *szDisk, int partNo, char *szPartition, int size)
{
    if (szDisk == nullptr || szPartition == nullptr || size <= 0 || partNo < 1) {
        BadArguments();
        return -1;
    }
    // Skips the 5 characters of /dev/; a bare /dev is kept, since skipping 5 would pass its
    // terminator.
    const char *name = strncmp(szDisk, "/dev", 4) == 0 && szDisk[4] != '\0' ? szDisk + 5 : szDisk;
    if (strncmp(name, "tervboot", 8) == 0) {
        syslog(LOG_ERR, "%s:%d we don't generate tervboot partition name here", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // The p keeps the numbers apart: sas12 and 3 give sas12p3, while sda and 3 give sda3.
    return FormatWhole(szPartition, size, TLIBCConfSupportSAS() ? "%sp%d" : "%s%d", name, partNo);
}

int TERVDiskDevicePartitionPathGet(const char *szDisk, int partNo, char *szPartitionPath, int size)
{
    if (szDisk == nullptr || szPartitionPath == nullptr || size <= 0) {
        BadArguments();
        return -1;
    }
    char name[128];
    // A partition number below 1 is rejected in this call.
    if (TERVDiskDevicePartitionNameGet(szDisk, partNo, name, sizeof(name)) != 0) {
        syslog(LOG_ERR, "%s:%d fail to get device partition name", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    return FormatWhole(szPartitionPath, size, "%s/%s", "/dev", name);
}
