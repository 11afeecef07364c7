// A share folder set aside in its volume's "@tmp" before it is erased.
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "share_move_internal.h"
#include "terv_ea.h"
#include "terv_fs_info.h"
#include "terv_share_db.h"
#include "terv_share_move.h"
#include "terv_volume_path.h"
#include "tlibc_clock.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"
#include "tlibc_stage_folder.h"

int terv_share::ShareMove2TmpHeld(const char *szPath, int held, char *szBuf, int cbBuf)
{
    if (szPath == nullptr || szBuf == nullptr || cbBuf < 0) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    VOLUME_PATH_INFO info{};
    if (TERVVolumePathParse(szPath, &info) != 0) {
        TLIBC_ERR_SET(TLIBC_ERR_PATH_NOT_USABLE);
        return -1;
    }
    const std::string root = info.root;
    // The root is rebuilt from the numbers: "/volume01" is none of ours.
    if (root.compare(0, root.size(), szPath, root.size()) != 0 || szPath[root.size()] != '/') {
        TLIBC_ERR_SET(TLIBC_ERR_PATH_NOT_USABLE);
        return -1;
    }
    const std::string tmp = root + "/@tmp";
    // The time stamp keeps folders of one name apart. The set-aside name is a
    // fresh private folder of root's with the folder inside, where no user
    // reaches it before it is erased; a name that is taken, and any name
    // where the file system keeps no modes, gives way to "<name>.XXXXXX".
    char stamp[32];
    snprintf(stamp, sizeof stamp, ".%ld", static_cast<long>(TLIBCClockNow()));
    const std::string wanted = std::string(szPath + root.size() + 1) + stamp;
    std::string made = wanted;
    const bool keepsModes = TERVFSKeepsModes(root.c_str()) != 0;
    tlibc::Fd tmpFd(tlibc::OpenStickyFolder(tmp.c_str(), keepsModes));
    tlibc::Fd box(tmpFd.get() < 0 ? -1 : tlibc::MakeStageFolderAt(tmpFd.get(), wanted.c_str(), keepsModes, made));
    const std::string aside = tmp + "/" + made;
    if (box.get() < 0) {
        const int err = errno;
        TLIBC_ERR_SET(err == ENOSPC ? TLIBC_ERR_NO_SPACE : err == EROFS ? TLIBC_ERR_READ_ONLY_FS
                                                                        : TLIBC_ERR_MKDIR_FAILED);
        syslog(LOG_ERR, "%s:%d Failed to mkdir [%s], errno=%d/%m", TLIBC_SRC_FILE, __LINE__,
               (tmpFd.get() < 0 ? tmp : aside).c_str(), err);
        return -1;
    }
    const char *base = strrchr(szPath, '/') + 1;
    const std::string parked = aside + "/" + base;
    // The folder is reached without following a link, and only a folder goes.
    tlibc::Beneath at;
    const bool reached = terv_share::VolumeParent(szPath, at) &&
                         (held < 0 || terv_share::CopyNameHolds(at.dir, at.name.c_str(), held));
    tlibc::Fd moved(reached ? tlibc::MoveFolderOut(at.dir, at.name.c_str(), box.get(), base) : -1);
    // Swapped in between: what arrived goes back to the name it came from.
    if (moved.get() >= 0 && held >= 0 && !terv_share::CopyNameHolds(box.get(), base, held)) {
        renameat2(box.get(), base, at.dir, at.name.c_str(), RENAME_NOREPLACE);
        moved.Reset();
        errno = EBUSY;
    }
    if (moved.get() < 0) {
        TLIBC_ERR_SET(errno == EROFS ? TLIBC_ERR_READ_ONLY_FS : TLIBC_ERR_MOVE_FAILED);
        unlinkat(tmpFd.get(), made.c_str(), AT_REMOVEDIR);
        return -1;
    }
    if (TERVEACopy(szPath, parked.c_str(), 1, 0, -1, -1, 0, 1) != 0) {
        syslog(LOG_ERR, "%s:%d Fail to move the EA of %s to %s." TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, szPath,
               parked.c_str(), TLIBC_ERR_ARGS);
    }
    snprintf(szBuf, cbBuf, "%s", aside.c_str());
    return 0;
}

int TERVShareMove2Tmp(const char *szPath, char *szBuf, int cbBuf)
{
    return terv_share::ShareMove2TmpHeld(szPath, -1, szBuf, cbBuf);
}
