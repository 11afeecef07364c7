// Where an object's metadata lives: its metadata folder, stream files and AppleDouble path, long names cut.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ea_path_util.h"
#include "terv_ea.h"
#include "tlibc_check.h"

namespace {

// Builds metadata paths as text, without looking at the disk. The public builders check their
// arguments, work on a heap copy with one trailing "/" dropped, and write into the caller's
// buffer. For a stream, TERVEADirPath writes the folder first and the stream part is appended to
// it; companion paths go through EAAdPathBuild instead. Results are 0 or -1, and a path that does
// not fit is refused, so the buffer's content counts only after 0.
constexpr size_t kPathBuf = 4096;

// Shortens an object name to EA_NAME_LIMIT characters, keeping an extension
// from its last six characters and putting a check character before it. The
// check character comes from a signed byte sum; a negative remainder is
// taken into 0..59 so that every caller names the same file.
void EAShortName(char *name)
{
    const size_t n = strlen(name);
    if (n <= static_cast<size_t>(EA_NAME_LIMIT)) return;
    int sum = 0;
    for (size_t i = EA_NAME_LIMIT - 1; i < n; ++i) sum += static_cast<signed char>(name[i]);
    constexpr int kChars = sizeof(EA_NAME_CHAR_TABLE) - 1;
    const char check = EA_NAME_CHAR_TABLE[(sum % kChars + kChars) % kChars];

    char ext[8] = "";
    // Each later dot overwrites the earlier one, so the last dot wins: "x.y.gz" gives ".gz". Six
    // characters and the zero fit in ext.
    for (size_t i = n - 6; i < n; ++i) {
        if (name[i] == '.') snprintf(ext, sizeof ext, "%s", name + i);
    }
    const size_t extLen = strlen(ext);
    // With ".jpg" the check character lands at index EA_NAME_LIMIT - 5 and the extension fills the
    // last four places, so the result is exactly EA_NAME_LIMIT long.
    char *at = name + (EA_NAME_LIMIT - 1 - extLen);
    *at = check;
    memcpy(at + 1, ext, extLen + 1);
}

const char *LastComponent(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

}  // namespace

namespace terv_share {

tlibc::HeapPtr<char> EAPathCopy(const char *szPath, bool stripSlash)
{
    size_t len = strlen(szPath);
    tlibc::HeapPtr<char> copy(static_cast<char *>(malloc(len + 1)));
    if (!copy) {
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return copy;
    }
    memcpy(copy.get(), szPath, len + 1);
    if (stripSlash && len > 0 && copy.get()[len - 1] == '/') copy.get()[len - 1] = '\0';
    return copy;
}

int EAAdPathBuild(const char *szCopy, char *szBuf, size_t cbBuf)
{
    const char *slash = strrchr(szCopy, '/');
    // For "/a/b" the slash is at index 2, giving "/a", "/._" and "b"; for "/b" the folder part is
    // empty and the result is "/._b".
    int n = slash != nullptr
                ? snprintf(szBuf, cbBuf, "%.*s/._%s", static_cast<int>(slash - szCopy), szCopy, slash + 1)
                : snprintf(szBuf, cbBuf, "._%s", szCopy);
    // A cut name would be another file's name.
    if (n < 0 || static_cast<size_t>(n) >= cbBuf) {
        TERV_EA_PATH_TOO_LONG();
        return -1;
    }
    return 0;
}

}  // namespace terv_share

using terv_share::EAPathCopy;

int TERVEADirPath(int layout, const char *szPath, char *szBuf, int cbBuf)
{
    if (szPath == nullptr || szBuf == nullptr || szPath[0] == '\0') {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        errno = ENOENT;
        return -1;
    }
    // "@eaDir" and a "/".
    const long len = static_cast<long>(strlen(szPath));
    if (len + 7 > static_cast<long>(kPathBuf) - 1 || len + 7 > cbBuf) {
        TERV_EA_PATH_TOO_LONG();
        return -1;
    }
    auto copy = EAPathCopy(szPath, true);
    if (!copy) return -1;
    const char *base = LastComponent(copy.get());
    const int dirLen = static_cast<int>(base - copy.get());
    // "/a/b" gives "/a/@eaDir/b" in the DIR layout and "/a/@eaDir" in any other.
    int n = layout == TERV_EA_LAYOUT_DIR
                ? snprintf(szBuf, cbBuf, "%.*s%s/%s", dirLen, copy.get(), TERV_EA_DIR_NAME, base)
                : snprintf(szBuf, cbBuf, "%.*s%s", dirLen, copy.get(), TERV_EA_DIR_NAME);
    // The length test above leaves out the final zero: "/a/b" passes it with cbBuf 11, but
    // "/a/@eaDir/b" needs 12 bytes, and the cut is caught here.
    if (n < 0 || n >= cbBuf) {
        TERV_EA_PATH_TOO_LONG();
        return -1;
    }
    return 0;
}

int TERVEAPath(int layout, const char *szPath, const char *szStream, char *szBuf, int cbBuf)
{
    if (szPath == nullptr || szStream == nullptr || szBuf == nullptr || szPath[0] == '\0') {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    auto copy = EAPathCopy(szPath, true);
    if (!copy) return -1;
    // "@eaDir/", "@" or "/" and the zero, counted on the full name before
    // any shortening.
    const size_t need = strlen(copy.get()) + strlen(szStream) + 9;
    if (need > kPathBuf || static_cast<long>(need) > cbBuf) {
        TERV_EA_PATH_TOO_LONG();
        return -1;
    }
    if (TERVEADirPath(layout, copy.get(), szBuf, cbBuf) != 0) return -1;

    const size_t used = strlen(szBuf);
    int n;
    if (layout == TERV_EA_LAYOUT_FLAT) {
        char name[kPathBuf];
        snprintf(name, sizeof name, "%s", LastComponent(copy.get()));
        // Only the object's part is shortened; the stream name stays whole. The DIR layout keeps
        // the object's full name as a folder.
        EAShortName(name);
        n = snprintf(szBuf + used, cbBuf - used, "/%s@%s", name, szStream);
    } else {
        n = snprintf(szBuf + used, cbBuf - used, "/%s", szStream);
    }
    if (n < 0 || static_cast<size_t>(n) >= cbBuf - used) {
        TERV_EA_PATH_TOO_LONG();
        return -1;
    }
    return 0;
}

int TERVEAPathEx(int layout, const char *szPath, const char *szStream, char *szBuf, int cbBuf, int mode)
{
    if (szPath == nullptr || szStream == nullptr || mode < 0 || mode > 1) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    if (mode == 0) return TERVEAPath(layout, szPath, szStream, szBuf, cbBuf);

    // Mode 1 builds the "._" path: szStream must be given but takes no part in it, and the DIR
    // layout is refused.
    if (szBuf == nullptr || cbBuf <= 0 || layout == TERV_EA_LAYOUT_DIR || szPath[0] == '\0') {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    const long len = static_cast<long>(strlen(szPath));
    if (len + 2 > cbBuf || len + 2 > static_cast<long>(kPathBuf)) {
        TERV_EA_PATH_TOO_LONG();
        return -1;
    }
    auto copy = EAPathCopy(szPath, true);
    if (!copy) return -1;
    return terv_share::EAAdPathBuild(copy.get(), szBuf, cbBuf);
}

int TERVEAAdPath(const char *szPath, char *szBuf, int cbBuf)
{
    if (szPath == nullptr || szBuf == nullptr || cbBuf <= 0) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    auto copy = EAPathCopy(szPath, true);
    if (!copy) return -1;
    // 255 less "._".
    if (strlen(LastComponent(copy.get())) > 253) {
        TERV_EA_PATH_TOO_LONG();
        return -1;
    }
    return terv_share::EAAdPathBuild(copy.get(), szBuf, cbBuf);
}
