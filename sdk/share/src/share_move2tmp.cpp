// A share folder set aside in its volume's "@tmp" before it is erased.
#include <sys/stat.h>
#include <syslog.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "terv_ea.h"
#include "terv_share_db.h"
#include "terv_share_move.h"
#include "terv_volume_path.h"
#include "tlibc_clock.h"
#include "tlibc_err.h"

int TERVShareMove2Tmp(const char *szPath, char *szBuf, int cbBuf)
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
    if (TERVShareCheckFolderState(tmp.c_str()) != 1) {
        if (mkdir(tmp.c_str(), 0777) != 0) {
            const int err = errno;
            TLIBC_ERR_SET(err == ENOSPC ? TLIBC_ERR_NO_SPACE : err == EROFS ? TLIBC_ERR_READ_ONLY_FS
                                                                            : TLIBC_ERR_MKDIR_FAILED);
            syslog(LOG_ERR, "%s:%d Failed to mkdir [%s], errno=%d/%m", TLIBC_SRC_FILE, __LINE__, tmp.c_str(), err);
            return -1;
        }
        chmod(tmp.c_str(), 0777);
    }
    // The time stamp keeps folders of one name apart.
    char stamp[32];
    snprintf(stamp, sizeof stamp, ".%ld", static_cast<long>(TLIBCClockNow()));
    const std::string aside = tmp + (szPath + root.size()) + stamp;
    if (rename(szPath, aside.c_str()) != 0) {
        TLIBC_ERR_SET(errno == EROFS ? TLIBC_ERR_READ_ONLY_FS : TLIBC_ERR_MOVE_FAILED);
        return -1;
    }
    if (TERVEACopy(szPath, aside.c_str(), 1, 0, -1, -1, 0, 1) != 0) {
        syslog(LOG_ERR, "%s:%d Fail to move the EA of %s to %s." TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, szPath,
               aside.c_str(), TLIBC_ERR_ARGS);
    }
    snprintf(szBuf, cbBuf, "%s", aside.c_str());
    return 0;
}
