// Metadata paths ("@eaDir" and what lies in it, a volume's "@tmp") are
// reached without following a link below the folder they start from: share
// users may write there.
#pragma once

#include <sys/types.h>

#include <string>

#include "tlibc_path_beneath.h"

namespace terv_share {

// A path split into the folder it is walked from and the rest beneath it.
// The top folder of an absolute path ("/volume1") and a service link
// ("/var/services/homes") are the system's and are opened as they are; a
// relative path is walked from the working folder.
struct MetaPath {
    MetaPath() = default;
    ~MetaPath();
    MetaPath(const MetaPath &) = delete;
    MetaPath &operator=(const MetaPath &) = delete;

    int base = -1;
    std::string rest;
};
bool MetaPathOpen(const char *path, MetaPath &out);

// tlibc::OpenBeneath, OpenFolderBeneath and ParentBeneath of such a path.
int MetaOpen(const char *path, int flags, mode_t mode = 0);
int MetaOpenFolder(const char *path);
bool MetaParent(const char *path, tlibc::Beneath &out);

// unlink(2) of the path's last entry (a link itself). false with errno.
bool MetaUnlink(const char *path);

// Removes what stands at the path, a folder with everything beneath it (a
// link itself); true when it is gone or was never there.
bool MetaRemoveTree(const char *path);

// Copies the regular file `name` of folder `fromDir` to the same name in
// `toDir` (replaced, never written through), or moves it there when `move`
// is set (renameat, or a copy and removal across file systems); the copy
// gets the source's mode. false with errno.
bool MetaCarryFile(int fromDir, const char *name, int toDir, const char *toName, bool move);

}  // namespace terv_share
