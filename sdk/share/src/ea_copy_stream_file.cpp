// Stream files of a copied object, and the metadata directories they go to.
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>

#include "terv_ea.h"
#include "tlibc_err.h"
#include "tlibc_proc.h"

namespace {

constexpr int kPathBuf = 4096;

}  // namespace

int EAPrepareDstDir(int layout, const char *szPath, char *szBuf, int cbBuf)
{
    if (szPath == nullptr || szBuf == nullptr || cbBuf <= 0) return -1;
    if (TERVEADirPath(layout, szPath, szBuf, cbBuf) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to get EA path of %s.\n", TLIBC_SRC_FILE, __LINE__, szPath);
        return -1;
    }
    struct stat st;
    if (lstat(szBuf, &st) == 0) {
        if (layout == TERV_EA_LAYOUT_FLAT) return 0;
        // The per-file directory starts empty.
        if (TLIBCProcExec("/bin/rm", "-rf", szBuf, nullptr, nullptr) < 0) {
            syslog(LOG_ERR, "%s:%d Failed to rm -rf %s.\n", TLIBC_SRC_FILE, __LINE__, szBuf);
            return -1;
        }
        return TERVEAMkdir(0, szBuf);
    }
    return TERVEAMkdir(layout == TERV_EA_LAYOUT_DIR, szBuf);
}

int EACopyStreamFile(const char *szSrc, const char *szDst, const char *szStream, int blMove)
{
    char from[kPathBuf], to[kPathBuf], dir[kPathBuf];
    if (TERVEAPath(TERV_EA_LAYOUT_FLAT, szSrc, szStream, from, sizeof from) != 0 ||
        TERVEAPath(TERV_EA_LAYOUT_FLAT, szDst, szStream, to, sizeof to) != 0) {
        return -1;
    }
    // Nothing to carry: no empty metadata directory at the destination.
    struct stat st;
    if (lstat(from, &st) != 0 && errno == ENOENT) return 0;
    if (EAPrepareDstDir(TERV_EA_LAYOUT_FLAT, szDst, dir, sizeof dir) != 0) return -1;
    // cp ends non-zero when the stream went meanwhile: nothing to carry.
    if (TLIBCProcExec("/bin/cp", "-f", from, to, nullptr) < 0) {
        syslog(LOG_ERR, "%s:%d " TLIBC_ERR_FMT "Failed to cp -f %s %s. %m", TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS, from, to);
        return -1;
    }
    if (blMove && unlink(from) != 0 && errno != ENOENT) {
        TLIBC_ERR_SET(TLIBC_ERR_EXEC_FAILED);
        return -1;
    }
    return 0;
}
