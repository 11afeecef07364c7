// Helpers shared by the service-folder sources.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "terv_fs_info.h"
#include "terv_service_folder.h"
#include "terv_volume_list.h"

namespace terv_service {

// Owner and mode of the hidden and database folders of the services.
inline constexpr unsigned kFolderUid = 1024;
inline constexpr unsigned kFolderGid = 100;
inline constexpr unsigned kFolderMode = 0755;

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

// snprintf that reports a text cut to the buffer.
template <size_t N, typename... Args>
bool Format(char (&buf)[N], const char *format, Args... args)
{
    const int n = snprintf(buf, N, format, args...);
    return n >= 0 && static_cast<size_t>(n) < N;
}

}  // namespace terv_service
