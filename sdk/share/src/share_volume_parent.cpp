// The folder of a path's last component, reached beneath the path's top.
#include <cerrno>
#include <string>

#include "share_move_internal.h"
#include "tlibc_raii.h"
#include "tlibc_stage_folder.h"

bool terv_share::VolumeParent(const char *path, tlibc::Beneath &out, const tlibc::FolderCheck *check)
{
    // Closed before the path is judged, so a refused path never leaves the caller with an earlier
    // result.
    out.Close();
    const std::string text = path;
    // The second slash ends the top: "/volume1/a/b" gives "/volume1". A bare "/volume1" has none
    // and fails with EINVAL.
    const size_t second = text.find('/', 1);
    if (text.empty() || text[0] != '/' || second == std::string::npos) {
        errno = EINVAL;
        return false;
    }
    return tlibc::ParentBeneathTop(text.substr(0, second).c_str(), path, out, check);
}

bool terv_share::MoveFolderByPath(const char *from, const char *to)
{
    tlibc::Beneath src, dst;
    // Both parents must be reached before anything is moved.
    if (!VolumeParent(from, src) || !VolumeParent(to, dst)) return false;
    tlibc::Fd moved(tlibc::MoveFolderOut(src.dir, src.name.c_str(), dst.dir, dst.name.c_str()));
    return moved.get() >= 0;
}
