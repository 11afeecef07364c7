// Unmounting the disc image and remote file systems mounted at or below a path.
#include <syslog.h>

#include <cstring>
#include <string>
#include <vector>

#include "mount_table.h"
#include "terv_fs_info.h"
#include "tlibc_check.h"
#include "tlibc_proc.h"
#include "tlibc_str.h"

// Returns 0 when all chosen mounts were removed or none matched. The first failed removal ends the
// call with -1, leaving those done before it unmounted and the rest in place. Without recursive,
// only a mount exactly at szPath is taken.
int TERVFSIsoRemoteUnmount(const char *szPath, int fsBitMask, int recursive)
{
    if (szPath == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    const int handled = TERVFSTypeBitGet("cifs") | TERVFSTypeBitGet("iso9660") | TERVFSTypeBitGet("udf");
    // A mask with none of these three types is no error, just nothing to do.
    if ((fsBitMask & handled) == 0) return 0;
    if (strlen(szPath) > 4094) {
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    std::string path(szPath);
    // One trailing slash is dropped so that /mnt/iso/ equals the table's entry /mnt/iso.
    if (!path.empty() && path.back() == '/') path.pop_back();

    std::vector<std::string> targets;
    {
        // The names are gathered before anything is removed, because each unmount changes the
        // table being read.
        terv_storage::MountTable mounts;
        if (!mounts.ok()) {
            TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
            return -1;
        }
        while (const struct mntent *m = mounts.Next()) {
            if ((TERVFSTypeBitGet(m->mnt_type) & fsBitMask) == 0) continue;
            if (recursive) {
                if (tlibc::PathWithin(m->mnt_dir, path.c_str())) targets.emplace_back(m->mnt_dir);
            } else if (path == m->mnt_dir) {
                targets.emplace_back(m->mnt_dir);
                break;
            }
        }
    }
    // Latest mounts first: one mounted inside another must go before it.
    for (auto it = targets.rbegin(); it != targets.rend(); ++it) {
        int status = TLIBCProcExec("/usr/terv/bin/tervmount", "--remove", it->c_str(), nullptr, nullptr);
        if (status != 0) {
            // Only a positive status sets the error here; on a negative one the error state is
            // logged as it stands.
            if (status > 0) TLIBC_ERR_SET(TLIBC_ERR_UNMOUNT_FAILED);
            syslog(LOG_ERR, "%s:%d Fail to umount %s" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, it->c_str(),
                   TLIBC_ERR_ARGS);
            return -1;
        }
    }
    return 0;
}
