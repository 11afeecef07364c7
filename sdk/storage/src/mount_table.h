// Reads "/proc/mounts" line by line.
#pragma once

#include <mntent.h>

#include <cstdio>
#include <cstring>

#include "tlibc_raii.h"

namespace terv_storage {

class MountTable {
public:
    MountTable() : fp_(setmntent("/proc/mounts", "r")) {}

    bool ok() const { return fp_ != nullptr; }

    // The next line; its texts live until the following call.
    const struct mntent *Next()
    {
        return fp_ != nullptr ? getmntent_r(fp_.get(), &ent_, buf_, sizeof(buf_)) : nullptr;
    }

private:
    tlibc::Owner<FILE, endmntent> fp_;
    struct mntent ent_ {};
    char buf_[3 * 4096];
};

// Union mounts stack other mounts and are never listed.
inline bool IsAufs(const struct mntent *m)
{
    return strcmp(m->mnt_type, "aufs") == 0;
}

// The mount options begin with the text ("rw", "ro").
inline bool OptionsBeginWith(const struct mntent *m, const char *text)
{
    return strncmp(m->mnt_opts, text, strlen(text)) == 0;
}

}  // namespace terv_storage
