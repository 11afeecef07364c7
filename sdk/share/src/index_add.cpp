// Which changes reach the media daemon: paths in shares that index media,
// in homes whose owner keeps a personal library, and moves into and out of
// recycle bins as removals and additions.
#include <sys/stat.h>
#include <strings.h>
#include <syslog.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "index_internal.h"
#include "terv_index.h"
#include "terv_service_home.h"
#include "terv_share_recycle.h"
#include "tlibc_check.h"
#include "tlibc_file_key_value.h"
#include "tlibc_file_util.h"
#include "tlibc_str.h"
#include "tlibc_raii.h"

using namespace terv_share;

namespace {

// Turns a reported change into at most one line for the media daemon's queue. A path is made
// absolute, freed of its descriptor or homes-link form, and then checked against the recycle bin,
// the owner's personal library settings or the share's media flag. A rename has both of its paths
// checked, and the two answers decide whether it is queued as a removal, an addition or a rename.
// A change that needs no line returns 0, as success does, so callers cannot tell the two apart.
constexpr size_t kPathBuf = 4096;
constexpr const char *kHomesLink = "/var/services/homes/";

// Resolves a path through the homes link; any other is kept as given.
void ResolveHomesPath(char *buf)
{
    if (strncmp(buf, kHomesLink, strlen(kHomesLink)) != 0) return;
    char resolved[PATH_MAX];
    // A path that no longer exists cannot be resolved and stays as given, as does a result too
    // long for the buffer.
    if (realpath(buf, resolved) != nullptr && strlen(resolved) < kPathBuf) memcpy(buf, resolved, strlen(resolved) + 1);
}

// In "/volume1/photo", "./a.jpg" becomes "/volume1/photo/a.jpg". Only the homes link is resolved;
// other links and ".." stay in the path.
bool IndexAbsPathGet(const char *path, char (&buf)[kPathBuf])
{
    int n;
    if (path[0] == '/') {
        n = snprintf(buf, sizeof buf, "%s", IndexPathOfOpened(path).c_str());
    } else {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) == nullptr) return false;
        if (strncmp(path, "./", 2) == 0) path += 2;
        n = snprintf(buf, sizeof buf, "%s/%s", cwd, path);
    }
    // 0 comes from the empty answer for a removed folder. A length of the buffer's size or more
    // means a cut path, which could name another file.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return false;
    ResolveHomesPath(buf);
    return true;
}

// "/volumeN/homes/..." in any letter case.
bool IsInHomes(const char *path)
{
    if (strncmp(path, "/volume", 7) != 0) return false;
    const char *second = strchr(path + 1, '/');
    if (second == nullptr) return false;
    ++second;
    // The character after the name is checked too, so "/volume1/homes2" is not taken for the homes
    // share.
    return strncasecmp(second, "homes", 5) == 0 && (second[5] == '/' || second[5] == '\0');
}

bool KeyIsYes(const char *file, const char *key)
{
    // The lookup's result is not checked: a file or key that leaves the buffer empty counts as
    // "no".
    char value[16] = "";
    TLIBCFileGetKeyValue(file, key, value, sizeof value, 0);
    return strcasecmp(value, "yes") == 0;
}

// The path lies in the folder of the home, below the home itself.
int HomeFolderHolds(const TERV_HOME_CHECK_RESULT &result, const char *path, const char *folder, char *user,
                    int cbUser)
{
    // Written before the folder is compared, so the caller may get the owner's name with an answer
    // of 0 as well.
    if (user != nullptr && cbUser > 0) snprintf(user, cbUser, "%s", result.user_name);
    char resolved[PATH_MAX];
    const char *home = realpath(result.home_path, resolved) != nullptr ? resolved : result.home_path;
    const size_t homeLen = strlen(home);
    // The "/" keeps "/volume1/homes/anna" out of the home "/volume1/homes/ann".
    if (strncmp(path, home, homeLen) != 0 || path[homeLen] != '/') return 0;
    const char *rest = path + homeLen + 1;
    const size_t folderLen = strlen(folder);
    return strncasecmp(rest, folder, folderLen) == 0 && (rest[folderLen] == '/' || rest[folderLen] == '\0') ? 1 : 0;
}

}  // namespace

namespace terv_share {

// If descriptor 7 is open on "/volume1/photo", "/proc/self/fd/7/a.jpg" becomes
// "/volume1/photo/a.jpg". Paths of another form come back unchanged; a folder removed since it was
// opened gives an empty string, which callers must test for.
std::string IndexPathOfOpened(const char *szPath)
{
    constexpr size_t kFds = sizeof "/proc/self/fd/" - 1;
    if (strncmp(szPath, "/proc/self/fd/", kFds) != 0) return szPath;
    const char *end = szPath + kFds;
    while (*end >= '0' && *end <= '9') ++end;
    if (end == szPath + kFds || (*end != '/' && *end != '\0')) return szPath;
    const std::string opened(szPath, end);
    char folder[PATH_MAX];
    // readlink adds no terminator, so the length it returns bounds the name below.
    const ssize_t n = readlink(opened.c_str(), folder, sizeof folder - 1);
    if (n <= 0 || folder[0] != '/') return szPath;
    const std::string_view real(folder, static_cast<size_t>(n));
    // The kernel's name of a folder removed since it was opened.
    constexpr std::string_view kDeleted = " (deleted)";
    struct stat st;
    // A living folder may itself be named "x (deleted)", so the suffix counts only when the
    // descriptor cannot be examined or has no links left. atoi stops at the "/" behind the number.
    if (real.ends_with(kDeleted) && (fstat(atoi(szPath + kFds), &st) != 0 || st.st_nlink == 0)) {
        syslog(LOG_ERR, "%s:%d [%s] lies in a removed folder, not queued", TLIBC_SRC_FILE, __LINE__, szPath);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return {};
    }
    return std::string(real) + end;
}

bool IndexPathIsSingleLine(const char *szPath)
{
    if (tlibc::HasLineBreak(szPath)) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return false;
    }
    return true;
}

// The path must already be absolute and resolved, since it is compared as text with the resolved
// home.
int IndexPathIsInHomeFolder(const char *szPath, const char *szFolder, char *szUser, int cbUser)
{
    TERV_HOME_CHECK_RESULT *result = nullptr;
    const int inHome = TERVServiceHomePathCheck(szPath, 0, 0, &result);
    const int answer = inHome > 0 && result != nullptr ? HomeFolderHolds(*result, szPath, szFolder, szUser, cbUser) : 0;
    // The answer is worked out before this, because the home's path and user name are read from
    // the result.
    TERVServiceHomePathCheckResultFree(result);
    return answer;
}

// The bin is checked first, so a path in it is never indexed, whatever the settings say; the flag
// lets a rename tell this case from a share without media indexing.
int IndexPathIsMediaIndexed(const char *szPath, int *pInRecycle)
{
    if (szPath == nullptr) return 0;
    const int inRecycle = TERVShareIsShareRecycle(szPath);
    if (pInRecycle != nullptr) *pInRecycle = inRecycle;
    if (inRecycle) return 0;
    // Within homes the share's own media flag is not asked: only "photo" and "music" count, each
    // with its setting at "yes".
    if (IsInHomes(szPath)) {
        return (KeyIsYes("/var/packages/Pictorium/etc/settings.conf", "runpersonalpictorium") &&
                IndexPathIsInHomeFolder(szPath, "photo", nullptr, 0)) ||
               (KeyIsYes("/var/packages/Sonarium/etc/audio.conf", "enable_personal_library") &&
                IndexPathIsInHomeFolder(szPath, "music", nullptr, 0));
    }
    SharePtr share = ShareOfPath(szPath);
    return share && (share->flags & SHARE_MEDIAINDEX) ? 1 : 0;
}

}  // namespace terv_share

int TERVIndexAddEx(const char *szPath, const char *szPath2, int event, const char *szOrigin, int originFlag)
{
    if (!TERVIndexIsMediaSupported()) return 0;
    const bool rename = event == TERV_INDEX_FILE_RENAMED || event == TERV_INDEX_FOLDER_RENAMED;
    if (szPath == nullptr || (rename && szPath2 == nullptr)) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    if (!IndexPathIsSingleLine(szPath) || !IndexPathIsSingleLine(szPath2)) return -1;
    // These two events are queued with the paths as given, neither resolved nor checked for
    // indexing.
    if (event == TERV_INDEX_O_UPPER || event == TERV_INDEX_O_LOWER) {
        return IndexQueueLineWrite(szPath, szPath2, event, szOrigin, originFlag);
    }

    char abs[kPathBuf];
    struct stat st;
    if (event == TERV_INDEX_RESCAN) {
        // Unresolved, a path beneath an opened folder is still that folder's.
        const std::string given = IndexPathOfOpened(szPath);
        if (given.empty()) return 0;
        const char *path = given.c_str();
        // Only a path that still exists is checked for indexing; one that is gone is queued for
        // the rescan as it was given.
        if (IndexAbsPathGet(szPath, abs) && tlibc::ExistsFollowingLinks(abs, &st)) {
            if (!IndexPathIsMediaIndexed(abs, nullptr)) return 0;
            path = abs;
        }
        return IndexQueueLineWrite(path, nullptr, event, szOrigin, originFlag);
    }

    if (!IndexAbsPathGet(szPath, abs)) return 0;
    int inRecycle = 0;
    const int indexed = IndexPathIsMediaIndexed(abs, &inRecycle);
    if (!rename) return indexed ? IndexQueueLineWrite(abs, nullptr, event, szOrigin, originFlag) : 0;

    // A rename: the new path first, the previous one second.
    char abs2[kPathBuf];
    if (!IndexAbsPathGet(szPath2, abs2)) return 0;
    int inRecycle2 = 0;
    const int indexed2 = IndexPathIsMediaIndexed(abs2, &inRecycle2);
    // The new path must exist, because its type, not the caller's event, picks the file or folder
    // form below. A rename within the bin ends here, as neither side is indexed.
    if ((!indexed && !indexed2) || !tlibc::ExistsFollowingLinks(abs, &st)) return 0;
    const bool folder = S_ISDIR(st.st_mode);
    // Moving "/volume1/photo/a.jpg" into the bin queues a removal of that previous path; the
    // branch below queues the new path as an addition when it comes back.
    if (indexed2 && inRecycle) {
        return IndexQueueLineWrite(abs2, nullptr, folder ? TERV_INDEX_FOLDER_REMOVED : TERV_INDEX_FILE_REMOVED,
                                   szOrigin, originFlag);
    }
    if (inRecycle2 && indexed) {
        return IndexQueueLineWrite(abs, nullptr, folder ? TERV_INDEX_FOLDER_ADDED : TERV_INDEX_FILE_ADDED, szOrigin,
                                   originFlag);
    }
    // Also reached when just one side is indexed and neither lies in a bin; the daemon then still
    // gets both paths.
    return IndexQueueLineWrite(abs, abs2, folder ? TERV_INDEX_FOLDER_RENAMED : TERV_INDEX_FILE_RENAMED, szOrigin,
                               originFlag);
}

int TERVIndexAdd(const char *szPath, const char *szPath2, int event)
{
    return TERVIndexAddEx(szPath, szPath2, event, nullptr, 0);
}

int TERVIndexDelete(const char *szPath, int event)
{
    // A file's removal is sent in the folder form, other events as they are. Renames do not fit
    // here, since no second path is passed.
    return TERVIndexAddEx(szPath, nullptr, event == TERV_INDEX_FILE_REMOVED ? TERV_INDEX_FOLDER_REMOVED : event,
                          nullptr, 0);
}
