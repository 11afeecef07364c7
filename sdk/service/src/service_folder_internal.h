// Helpers shared by the service-folder sources.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "terv_fs_info.h"
#include "terv_service_folder.h"
#include "terv_volume_list.h"
#include "tlibc_path_beneath.h"

namespace terv_service {

// The volume kinds and excluded file systems a record allows: kinds 1 and
// nothing excluded for a record without id, a kind mask 0 counting as 1.
inline int ServiceVolumeKinds(const TERV_SERVICE_INFO &info)
{
    if (info.id == 0 || info.volume_kinds == 0) return 1;
    return info.volume_kinds;
}
inline int ServiceFsExclude(const TERV_SERVICE_INFO &info)
{
    return info.id == 0 ? 0 : info.fs_exclude_mask;
}

// Whether the volume node is of an allowed kind and on an allowed file
// system.
inline bool ServiceVolumeAllowed(const TERVVOLINFOLIST &vol, int kinds, int fsExclude)
{
    return (vol.type & kinds) != 0 && TERVFSTypeMaskCheck(vol.fsId, fsExclude) == 0;
}

// Copies the text into the caller's buffer (cut to it); false when it does
// not fit.
inline bool CopyOut(const char *text, char *szOut, size_t cbOut)
{
    const int n = snprintf(szOut, cbOut, "%s", text);
    return n >= 0 && static_cast<size_t>(n) < cbOut;
}

// The parent folder of a path ("/" for a top-level one, "" for a bare name).
inline std::string ParentOf(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return "";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A service folder reached beneath its volume (the system's mount point,
// opened as it is) without following a link: the folder that holds it and
// its name, and the folder itself when it is there.
struct FolderAt {
    FolderAt() = default;
    ~FolderAt() { Close(); }
    FolderAt(const FolderAt &) = delete;
    FolderAt &operator=(const FolderAt &) = delete;
    void Close();

    tlibc::Beneath parent;
    int folder = -1;
};

// The part of `path` beneath `volume` ("" when it is not beneath it).
std::string BeneathVolume(const char *volume, const char *path);

// 1 the folder is there (opened), 0 it or a folder above it is missing, -1
// refused: a link or another type on the way (logged, 0x0900), or a path
// not beneath the volume (0x0D00).
int FolderOpen(const char *volume, const char *path, FolderAt &out);

// TERVFSMkdirPBeneath of the path beneath its volume: the folder's
// descriptor, or -1 (logged).
int FolderMake(const char *volume, const char *path, uid_t uid, gid_t gid, mode_t mode);

// "/proc/self/fd/N" of a copy of a descriptor that a tool inherits, kept
// open while this lives ("" on failure).
struct Inherited {
    Inherited() = default;
    ~Inherited();
    Inherited(const Inherited &) = delete;
    Inherited &operator=(const Inherited &) = delete;
    std::string Path(int fd);

    int kept = -1;
};

// snprintf that reports a text cut to the buffer.
template <size_t N, typename... Args>
bool Format(char (&buf)[N], const char *format, Args... args)
{
    const int n = snprintf(buf, N, format, args...);
    return n >= 0 && static_cast<size_t>(n) < N;
}

}  // namespace terv_service
