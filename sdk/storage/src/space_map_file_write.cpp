// Writing the space map whole or not at all, with a history of its latest copies.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "terv_space_map.h"
#include "terv_space_meta.h"
#include "tlibc_clock.h"
#include "tlibc_err.h"
#include "tlibc_file_lock.h"
#include "tlibc_fixed_path.h"
#include "tlibc_raii.h"

namespace {

constexpr int kLockSeconds = 50;

// Names the step that failed, so that each caller can log it with its own paths; errno is kept for
// that message.
enum class Step { Done, Open, Write, Rename };

// Writes the tree into tmp and renames it over path only when every byte
// reached the disk; otherwise tmp goes and the old file stays. A new file is
// readable by all and writable by root whatever the process's mask.
Step WriteTree(const char *tmp, const char *path, int detail, const SPACE_INFO *list)
{
    // Never through a link, onto a FIFO or into another user's file put at
    // the temporary name.
    int fd = tlibc::OpenRegular(tmp, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return Step::Open;
    }
    // The mode given at opening is narrowed by the process's mask, 0644 to 0600 under a mask of
    // 077, so it is set again on the open file.
    fchmod(fd, 0644);
    FILE *fp = fdopen(fd, "w");
    if (fp == nullptr) {
        close(fd);
        unlink(tmp);
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return Step::Open;
    }
    SPACE_MAP_WRITER writer{fp, detail};
    bool ok = SpaceMapXmlWrite(&writer, list) == 0;
    // Each call stands left of "ok", so it runs even after an earlier failure and the stream is
    // closed in every case. The order matters: fflush hands the buffer to the kernel, fsync brings
    // it to the disk, and only then may the rename follow.
    ok = fflush(fp) == 0 && ok && ferror(fp) == 0;
    ok = fsync(fileno(fp)) == 0 && ok;
    ok = fclose(fp) == 0 && ok;
    if (!ok) {
        // unlink may change errno, and the callers print it with %m.
        int saved = errno;
        unlink(tmp);
        errno = saved;
        TLIBC_ERR_SET(TLIBC_ERR_WRITE_FAILED);
        return Step::Write;
    }
    if (rename(tmp, path) != 0) {
        int saved = errno;
        unlink(tmp);
        errno = saved;
        TLIBC_ERR_SET(TLIBC_ERR_RENAME_FAILED);
        return Step::Rename;
    }
    return Step::Done;
}

// Stores a copy under a name made from the local time. Two calls within one second give the same
// name, and the later copy replaces the earlier.
bool WriteHistory(const SPACE_INFO *list, time_t now)
{
    if (mkdir(SPACE_HISTORY_DIR, 0700) != 0 && errno != EEXIST) {
        syslog(LOG_ERR, "%s:%d Failed to mkdir : %s , errno=%m", TLIBC_SRC_FILE, __LINE__, SPACE_HISTORY_DIR);
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return false;
    }
    tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    strftime(stamp, sizeof(stamp), "%Y%m%d_%H%M%S", &local);
    char path[256];
    // Four more than path, which leaves room for ".tmp" behind the longest path of 255 characters
    // and its terminator.
    char tmp[260];
    snprintf(path, sizeof(path), "%s/%s_%s.xml", SPACE_HISTORY_DIR, SPACE_HISTORY_PREFIX, stamp);
    snprintf(tmp, sizeof(tmp), "%s.tmp", path);
    switch (WriteTree(tmp, path, SPACE_MAP_DETAIL_HISTORY, list)) {
    case Step::Done: return true;
    case Step::Open: syslog(LOG_ERR, "%s:%d Failed to fopen %s, errno=%m", TLIBC_SRC_FILE, __LINE__, tmp); break;
    case Step::Write: syslog(LOG_ERR, "%s:%d Failed to write %s, errno=%m", TLIBC_SRC_FILE, __LINE__, tmp); break;
    case Step::Rename:
        syslog(LOG_ERR, "%s:%d Failed to rename '%s' to '%s', errno=%m", TLIBC_SRC_FILE, __LINE__, tmp, path);
        break;
    }
    return false;
}

// Only the newest copies stay; their names sort by time.
void PruneHistory()
{
    tlibc::Dir dir(opendir(SPACE_HISTORY_DIR));
    if (!dir) {
        syslog(LOG_ERR, "%s:%d Failed to opendir '%s', errno=%m", TLIBC_SRC_FILE, __LINE__, SPACE_HISTORY_DIR);
        return;
    }
    std::vector<std::string> names;
    while (dirent *e = readdir(dir.get())) {
        if (strlen(e->d_name) <= 13 || strncmp(e->d_name, SPACE_HISTORY_PREFIX, strlen(SPACE_HISTORY_PREFIX)) != 0) {
            continue;
        }
        struct stat st {};
        std::string path = std::string(SPACE_HISTORY_DIR "/") + e->d_name;
        // lstat judges the entry itself, so a link or directory with a fitting name is neither
        // counted nor deleted.
        if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(path);
    }
    std::sort(names.begin(), names.end());
    // The sorted list has the oldest first. With five copies and a limit of three, i = 0 and 1 are
    // deleted, then 2 + 3 < 5 is false. Adding to i instead of subtracting from the size avoids a
    // wrap of size_t when there are fewer copies than the limit.
    for (size_t i = 0; i + SPACE_HISTORY_KEEP < names.size(); ++i) unlink(names[i].c_str());
}

// The map comes first and is already in place when the later steps run, so -1 for a failed history
// copy does not mean the old map is still there. In that case the metas are not written.
int WriteAll(const SPACE_INFO *list, const SPACE_META *metas)
{
    if (TERVSpaceTmpFolderCreate() < 0) {
        syslog(LOG_ERR, "%s:%d Failed to create '%s'", TLIBC_SRC_FILE, __LINE__, SPACE_TMP_DIR);
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return -1;
    }
    switch (WriteTree(SPACE_MAP_TMP_FILE, SPACE_MAP_FILE, SPACE_MAP_DETAIL_MAP, list)) {
    case Step::Done: break;
    case Step::Open:
        syslog(LOG_ERR, "%s:%d Failed to fopen '%s', errno=%m", TLIBC_SRC_FILE, __LINE__, SPACE_MAP_TMP_FILE);
        return -1;
    case Step::Write:
        syslog(LOG_ERR, "%s:%d Failed to write '%s', errno=%m", TLIBC_SRC_FILE, __LINE__, SPACE_MAP_TMP_FILE);
        return -1;
    case Step::Rename:
        syslog(LOG_ERR, "%s:%d Failed to rename %s to %s, errno=%m", TLIBC_SRC_FILE, __LINE__, SPACE_MAP_TMP_FILE,
               SPACE_MAP_FILE);
        return -1;
    }
    time_t now = TLIBCClockNow();
    umask(0);
    bool history = WriteHistory(list, now);
    PruneHistory();
    if (!history) return -1;
    if (TERVSpaceMetaDump2File(metas) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to dump space meta data", TLIBC_SRC_FILE, __LINE__);
    }
    return 0;
}

}  // namespace

// Holds the space lock around all of WriteAll, whose several returns thereby share a single
// unlock. A failed unlock is logged but does not change the result of the writing.
int SpaceMapFileWrite(const SPACE_INFO *pList, const SPACE_META *pMetaList)
{
    if (TLIBCFileLock(TLIBC_LOCK_SPACE | TLIBC_LOCK_EXCLUSIVE_NB, kLockSeconds) < 0) {
        TLIBC_ERR_SET(TLIBC_ERR_LOCK_FAILED);
        syslog(LOG_ERR, "%s:%d Cannot lock for volume/iSCSI description file. errno=[%X]", TLIBC_SRC_FILE, __LINE__,
               TLIBCErrGet());
        return -1;
    }
    int rc = WriteAll(pList, pMetaList);
    if (TLIBCFileUnlock(TLIBC_LOCK_SPACE) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to unlock for volume/iSCSI description file. errno=[%X]", TLIBC_SRC_FILE,
               __LINE__, TLIBCErrGet());
    }
    return rc;
}
