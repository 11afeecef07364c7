// The disk names the expansion units report, optionally only those whose device opens.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "terv_disk_port.h"
#include "terv_ebox.h"
#include "tlibc_err.h"

namespace {

// Gathers the disk names that expansion units publish in each SCSI host's terv_pm_info and packs
// them into the caller's buffer, a blank after each. The open check, when asked for, drops names
// whose device does not open for reading and writing. The result is 0 with at least one name, else
// -1; after an overflow the names already written stay in the buffer.
bool OpensReadWrite(const char *name)
{
    char dev[64];
    snprintf(dev, sizeof(dev), "/dev/%s", name);
    int fd = open(dev, O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    close(fd);
    return true;
}

int IsHost(const struct dirent *e) { return strncmp(e->d_name, "host", 4) == 0; }

}  // namespace

int TERVExternalDiskPortEnumEunit(int openCheck, char *szBuf, int size)
{
    if (szBuf == nullptr || size <= 0) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    memset(szBuf, 0, static_cast<size_t>(size));
    struct dirent **hosts = nullptr;
    // A failed scan gives -1, which skips the loop and ends in the -1 for no names.
    int count = scandir("/sys/class/scsi_host/", &hosts, IsHost, alphasort);
    size_t len = 0;
    int written = 0;
    int rc = 0;
    for (int i = 0; i < count; ++i) {
        char info[512], list[1024];
        snprintf(info, sizeof(info), "/sys/class/scsi_host/%s/terv_pm_info", hosts[i]->d_name);
        // Once rc is -1 the remaining hosts are visited only to free their entries.
        if (rc == 0 && TERVEBoxInfoKeyGet("terv_device_list", info, list, sizeof(list)) == 1) {
            char *save = nullptr;
            for (char *entry = strtok_r(list, ",", &save); entry != nullptr && rc == 0;
                 entry = strtok_r(nullptr, ",", &save)) {
                char name[32];
                // Letters only, so /dev/sda3 yields sda; 31 leaves room for the terminator.
                if (sscanf(entry, "/dev/%31[a-zA-Z]", name) != 1) continue;
                if (openCheck && !OpensReadWrite(name)) continue;
                // The name, its blank and the terminator must all fit.
                size_t need = strlen(name) + 2;
                // With 8 bytes, a first sda needs 5 and moves len to 4; a second would need 4 + 5
                // = 9 and fails.
                if (len + need > static_cast<size_t>(size)) {
                    TLIBC_ERR_SET(TLIBC_ERR_BAD_PATH);
                    rc = -1;
                    break;
                }
                // len leaves out the terminator, so the next name overwrites it.
                len += static_cast<size_t>(snprintf(szBuf + len, size - len, "%s ", name));
                ++written;
            }
        }
        free(hosts[i]);
    }
    free(hosts);
    if (rc < 0) return -1;
    return written > 0 ? 0 : -1;
}
