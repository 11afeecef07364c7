// The data-scrubbing marker file of an array: its path, and removing it.
#include <cstdio>
#include <string>

#include "terv_raid_ops.h"
#include "tlibc_err.h"
#include "tlibc_file_util.h"

// Derives the path of an array's scrubbing marker in the root directory from its device path, and
// removes that marker. "/dev/md2" gives "/.scrubbing.md2", and repeated slashes make no
// difference. A path without any component is refused.
int TERVRaidGenDataScrubbingFilePath(const char *szPath, char *szBuf, int size)
{
    if (szPath == nullptr || szBuf == nullptr || size <= 0) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // One "." and component for each component of the path, a leading
    // "dev" left out.
    std::string name = "/.scrubbing";
    std::string path = szPath;
    bool any = false;
    size_t from = 0;
    while (from < path.size()) {
        size_t to = path.find('/', from);
        if (to == std::string::npos) to = path.size();
        std::string component = path.substr(from, to - from);
        from = to + 1;
        if (component.empty()) continue;
        bool first = !any;
        any = true;
        if (first && component == "dev") continue;
        name += "." + component;
    }
    if (!any) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // Equality fails too, because the terminator needs a byte: the 15 characters of
    // "/.scrubbing.md2" need a size of 16. No error code is set here.
    if (name.size() >= static_cast<size_t>(size)) return -1;
    snprintf(szBuf, static_cast<size_t>(size), "%s", name.c_str());
    return 0;
}

// Having no marker counts as success, so the call can be repeated.
int TERVRaidRemoveDataScrubbing(const char *szPath)
{
    if (szPath == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    char marker[4095];
    if (TERVRaidGenDataScrubbingFilePath(szPath, marker, sizeof marker) != 0) return -1;
    if (TLIBCFileIsRegular(marker) != 1) return 0;
    return TLIBCFileRemove(marker) == 0 ? 0 : -1;
}
