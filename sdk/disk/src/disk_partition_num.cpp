// Splitting a partition's name or path into its disk and its partition number.
#include <syslog.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "terv_disk_path.h"
#include "tlibc_conf.h"
#include "tlibc_err.h"

int TERVDiskPartitionNumGet(const char *szName, char *szBase, int size)
{
    // A width of 0 would let the scan write without bound.
    if (szName == nullptr || szBase == nullptr || size < 2) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // The base name runs up to the separator: the "p" of sas12p3, the first
    // digit 1 to 9 of sda3 (a 0 cannot begin a partition number).
    char format[32];
    snprintf(format, sizeof(format), TLIBCConfSupportSAS() ? "%%%d[^p]p%%d" : "%%%d[^1-9]%%d", size - 1);
    memset(szBase, 0, static_cast<size_t>(size));
    int partNo = -1;
    if (sscanf(szName, format, szBase, &partNo) == EOF) return -1;
    if (strcmp(szBase, szName) == 0) return 0;
    return partNo;
}

int TERVDiskPartitionNumRemove(const char *szPartPath, char *szDiskPath, int size)
{
    if (szPartPath == nullptr || szDiskPath == nullptr || size <= 0) {
        syslog(LOG_DEBUG, "%s:%d Bad parameters", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    size_t len = strlen(szPartPath);
    if (len + 1 > static_cast<size_t>(size)) {
        syslog(LOG_ERR, "%s:%d buffer size of szDiskPath should be longer than string length of szPartPath",
               TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    memcpy(szDiskPath, szPartPath, len + 1);
    if (TLIBCConfSupportSAS()) {
        char *p = strrchr(szDiskPath, 'p');
        if (p != nullptr && isdigit(static_cast<unsigned char>(p[1]))) *p = '\0';
    } else {
        szDiskPath[strcspn(szDiskPath, "0123456789")] = '\0';
    }
    return 0;
}
