// Making a folder path with its parents, owner and mode, optionally replacing what is not a folder;
// or beneath a folder descriptor, following no link.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "terv_fs_info.h"
#include "tlibc_check.h"
#include "tlibc_path_beneath.h"
#include "tlibc_raii.h"

// Walks the path from the left and makes each missing folder. Folders that already exist keep
// their owner and mode. A mode of -1 means 0777 less the umask. Once the path argument is accepted
// and copied, *pszEnd tells how far the walk came: the end of szPath on success, or just behind
// the part that failed.
int TERVFSMkdirP(const char *szPath, char **pszEnd, int replaceNonDir, uid_t uid, gid_t gid, mode_t mode)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != szPath) || !TLIBC_ARG_CHECK(0 != *szPath)) return -1;
    tlibc::HeapPtr<char> copy(strdup(szPath));
    if (!copy) {
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    char *path = copy.get();

    const bool defaultMode = mode == static_cast<mode_t>(-1);
    // An explicit mode is used as given: the umask is cleared for the call.
    std::optional<tlibc::UmaskScope> umaskScope;
    if (!defaultMode) umaskScope.emplace(0);
    const mode_t dirMode = defaultMode ? 0777 : mode;
    // Giving either id turns the owner change on, and the one left at -1 becomes the process's
    // effective id. With both at -1 chown is not called.
    const bool setOwner = !(uid == static_cast<uid_t>(-1) && gid == static_cast<gid_t>(-1));
    if (uid == static_cast<uid_t>(-1)) uid = geteuid();
    if (gid == static_cast<gid_t>(-1)) gid = getegid();

    // Offsets in the copy hold for the caller's string too, as both have the same layout. If b
    // fails in /a/b/c, the offset is 4 and *pszEnd points at "/c".
    auto fail = [&](size_t at, int code) {
        TLIBC_ERR_SET(code);
        if (pszEnd != nullptr) *pszEnd = const_cast<char *>(szPath) + at;
        return -1;
    };

    size_t i = 0;
    for (;;) {
        while (path[i] == '/') ++i;
        if (path[i] == '\0') break;
        size_t end = i;
        while (path[end] != '\0' && path[end] != '/') ++end;
        size_t next = end;
        while (path[next] == '/') ++next;
        // Trailing slashes do not count as a further part: in /a/b// the part b is the last, so a
        // plain file there is reported as an existing target, not as a bad parent.
        const bool last = path[next] == '\0';

        const char saved = path[end];
        // Cutting the copy here makes path name the prefix so far: /a, then /a/b, then /a/b/c. The
        // saved character must go back before the next round, or the scan would end at this part.
        path[end] = '\0';
        struct stat sb;
        bool create = false;
        // stat follows links, so a link to a folder passes as a folder. A dangling link looks
        // missing, and mkdir then fails on it.
        if (stat(path, &sb) == 0) {
            if (!S_ISDIR(sb.st_mode)) {
                if (!replaceNonDir) {
                    errno = last ? EEXIST : ENOTDIR;
                    return fail(end, last ? TLIBC_ERR_TARGET_EXISTS : TLIBC_ERR_PATH_PART_NOT_DIR);
                }
                if (unlink(path) != 0) return fail(end, TLIBC_ERR_REMOVE_FAILED);
                create = true;
            }
        } else if (errno == ENOENT) {
            create = true;
        } else {
            return fail(end, TLIBC_ERR_STAT_FAILED);
        }
        if (create) {
            if (mkdir(path, dirMode) != 0) {
                // Made by someone else meanwhile is as good.
                if (!(errno == EEXIST && stat(path, &sb) == 0 && S_ISDIR(sb.st_mode))) {
                    return fail(end, TLIBC_ERR_MKDIR_FAILED);
                }
            } else if (setOwner && chown(path, uid, gid) != 0) {
                return fail(end, TLIBC_ERR_SYSTEM_FAILED);
            }
        }
        path[end] = saved;
        i = end;
    }
    if (pszEnd != nullptr) *pszEnd = const_cast<char *>(szPath) + strlen(szPath);
    return 0;
}

// Returns the descriptor from OpenFolderBeneath, left open for the caller to close, or -1.
int TERVFSMkdirPBeneath(int dirFd, const char *szRel, uid_t uid, gid_t gid, mode_t mode)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != szRel) || !TLIBC_ARG_CHECK(0 != *szRel)) return -1;
    const bool defaultMode = mode == static_cast<mode_t>(-1);
    const bool setOwner = !(uid == static_cast<uid_t>(-1) && gid == static_cast<gid_t>(-1));
    if (uid == static_cast<uid_t>(-1)) uid = geteuid();
    if (gid == static_cast<gid_t>(-1)) gid = getegid();
    // Owner and mode go on the descriptor of the folder just made, never on
    // a name that may lead elsewhere by now.
    bool setupFailed = false;
    const tlibc::MadeFolder made = [&](int fd) {
        // fchmod is not subject to the umask, so an explicit mode arrives in full: 0775 stays 0775
        // even under a umask of 022.
        if ((setOwner && fchown(fd, uid, gid) != 0) || (!defaultMode && fchmod(fd, mode) != 0)) {
            setupFailed = true;
            return false;
        }
        return true;
    };
    const int fd = tlibc::OpenFolderBeneath(dirFd, szRel, defaultMode ? 0777 : mode, &made);
    if (fd < 0) {
        // The flag is tested before errno, which after a failed setup would tell of the owner or
        // mode change and not of the path.
        if (setupFailed) {
            TLIBC_ERR_SET(TLIBC_ERR_SYSTEM_FAILED);
        } else if (errno == ELOOP || errno == ENOTDIR || errno == EINVAL) {
            TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        } else {
            TLIBC_ERR_SET(TLIBC_ERR_MKDIR_FAILED);
        }
    }
    return fd;
}
