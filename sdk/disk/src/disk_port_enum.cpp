// The disks on a port type, from "/sys/block", as a list or a blank-separated text.
#include <glob.h>
#include <syslog.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "terv_disk_port.h"
#include "tlibc_conf.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"
#include "tlibc_szlist.h"

namespace {

enum class Form { kList, kText };

// The glob pattern of the candidates of a port type; false when the model
// has no such type. *none is set when the type exists but has no disks
// (eSATA on SAS models, for the list form).
bool Pattern(DISK_PORT_TYPE type, Form form, char *pattern, size_t size, bool *none)
{
    *none = false;
    const char *prefix = nullptr;
    if (type == DISK_PORT_BOOT) {
        snprintf(pattern, size, "/sys/block/%s", "tervboot");
        return true;
    }
    if (!TLIBCConfSupportSAS()) {
        switch (type) {
        case DISK_PORT_INTERNAL: case DISK_PORT_ESATA: case DISK_PORT_EUNIT: case DISK_PORT_USB:
        case DISK_PORT_CACHE: prefix = "sd"; break;
        case DISK_PORT_ISCSI: prefix = "isd"; break;
        default: break;
        }
    } else {
        switch (type) {
        case DISK_PORT_INTERNAL: case DISK_PORT_EUNIT: case DISK_PORT_CACHE: prefix = "sas"; break;
        case DISK_PORT_USB: prefix = "usb"; break;
        case DISK_PORT_ISCSI: prefix = "iscsi"; break;
        case DISK_PORT_ESATA:
            if (form == Form::kList) {
                *none = true;
                return true;
            }
            break;
        default: break;
        }
    }
    if (prefix == nullptr) {
        syslog(LOG_ERR, "%s:%d disk port type doesn't exist", TLIBC_SRC_FILE, __LINE__);
        return false;
    }
    snprintf(pattern, size, "/sys/block/%s*", prefix);
    return true;
}

// Calls take(name) for every disk under /sys/block on the port, after
// start() once when there is at least one candidate. 0 or -1.
template <typename Start, typename Take>
int Walk(DISK_PORT_TYPE type, Form form, Start start, Take take)
{
    char pattern[64];
    bool none = false;
    if (!Pattern(type, form, pattern, sizeof(pattern), &none)) return -1;
    if (none) return 0;
    tlibc::Glob g(pattern, 0);
    if (g.rc == GLOB_NOMATCH) return 0;
    if (g.rc == GLOB_ABORTED) {
        syslog(LOG_ERR, "%s:%d read error :%s", TLIBC_SRC_FILE, __LINE__, pattern);
        return -1;
    }
    if (g.rc == GLOB_NOSPACE) {
        syslog(LOG_ERR, "%s:%d out of memory to alloc glob function when looking for:%s", TLIBC_SRC_FILE, __LINE__,
               pattern);
        return -1;
    }
    if (g.rc != 0) return -1;
    start();
    for (size_t i = 0; i < g.count(); ++i) {
        const char *name = strrchr(g[i], '/') + 1;
        if (TERVExternalDiskPortCheck(name) == type && !take(name)) return -1;
    }
    return 0;
}

}  // namespace

int TERVExternalDiskPortEnum(DISK_PORT_TYPE type, TLIB_SZLIST **ppList)
{
    if (type == DISK_PORT_NOT_FOUND || ppList == nullptr || *ppList == nullptr) {
        syslog(LOG_ERR, "%s:%d device name list can not be NULL", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    bool walked = false;
    int rc = Walk(
        type, Form::kList, [&] { walked = true; },
        [&](const char *name) { return TLIBCSzListPush(ppList, name) >= 0; });
    if (rc == 0 && walked) TLIBCSzListSort(*ppList, 1);
    return rc;
}

int TERVExternalDiskPortEnumSimple(DISK_PORT_TYPE type, char *szBuf, int size)
{
    if (type == DISK_PORT_NOT_FOUND || szBuf == nullptr || size <= 0) {
        syslog(LOG_ERR, "%s:%d return buf can not be NULL", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    size_t len = 0;
    return Walk(
        type, Form::kText, [&] { memset(szBuf, 0, static_cast<size_t>(size)); },
        [&](const char *name) {
            // Names that no longer fit are cut at the buffer's end.
            if (len + 1 < static_cast<size_t>(size)) {
                int n = snprintf(szBuf + len, size - len, "%s ", name);
                len = std::min(len + static_cast<size_t>(n), static_cast<size_t>(size) - 1);
            }
            return true;
        });
}
