// Whether a disk's SCSI host runs the SoC SATA driver.
#include <syslog.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "terv_smart.h"
#include "tlibc_conf.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"

// Tells whether a disk hangs on the SoC SATA driver by comparing the proc_name of its SCSI host
// with mvSata. SAS models answer 0 without touching sysfs. A null path, or a pattern that matches
// no file, gives -1.
int TERVDiskIsMvSocDriver(const char *szDevPath)
{
    if (szDevPath == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameter", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // SAS models have no SoC SATA controller.
    if (TLIBCConfSupportSAS()) return 0;
    const char *slash = strrchr(szDevPath, '/');
    const char *name = slash != nullptr ? slash + 1 : szDevPath;
    // The kernel follows the device link before it applies the "..", so the climb starts at the
    // SCSI device's own directory.
    std::string pattern = std::string("/sys/block/") + name + "/device/../../scsi_host/host*/proc_name";
    tlibc::Glob found(pattern.c_str(), 0);
    if (found.count() == 0) {
        syslog(LOG_ERR, "%s:%d Can't get sata chip name from pattern %s", TLIBC_SRC_FILE, __LINE__, pattern.c_str());
        return -1;
    }
    int result = 0;
    for (size_t i = 0; i < found.count() && result == 0; ++i) {
        tlibc::File fp(fopen(found[i], "r"));
        if (!fp) {
            syslog(LOG_ERR, "%s:%d can't open %s", TLIBC_SRC_FILE, __LINE__, found[i]);
            // An unreadable file counts as no match, so the result can still be 0.
            continue;
        }
        char line[64] = "";
        // fgets keeps the newline, so the whole line must match.
        if (fgets(line, sizeof(line), fp.get()) != nullptr && strcmp(line, "mvSata\n") == 0) result = 1;
    }
    return result;
}
