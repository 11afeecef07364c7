// This kernel has neither the platform's extended stat nor its creation-time
// setter. The standard fields come from statx; the creation time is what
// CrTimeSet stored in an extended attribute, else statx's birth time; the
// SMB attribute bits are the word that this kernel's stand-in of the SMB
// attribute calls keeps in another; the caseless lookup matches each path
// component against its directory.
#include "platform_stat.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "tlibc_byte_order.h"
#include "tlibc_raii.h"

namespace {

constexpr int kStatBasic = 0x1;
constexpr int kStatSmbAttr = 0x2;
constexpr int kStatCrTime = 0x8;
constexpr int32_t kNsecPerSec = 1000000000;

// Creation time as two little-endian 32-bit words: seconds, nanoseconds.
constexpr const char kCrTimeAttr[] = "user.terv.crtime";
constexpr size_t kCrTimeAttrSize = 8;

// Case folding of one name; false when it is not valid UTF-8.
bool Fold(std::string_view name, std::u16string &out)
{
    UErrorCode err = U_ZERO_ERROR;
    int32_t len = 0;
    u_strFromUTF8(nullptr, 0, &len, name.data(), static_cast<int32_t>(name.size()), &err);
    if (U_FAILURE(err) && err != U_BUFFER_OVERFLOW_ERROR) return false;
    std::u16string utf16(static_cast<size_t>(len), u'\0');
    err = U_ZERO_ERROR;
    u_strFromUTF8(utf16.data(), len, nullptr, name.data(), static_cast<int32_t>(name.size()), &err);
    if (U_FAILURE(err)) return false;
    err = U_ZERO_ERROR;
    int32_t folded = u_strFoldCase(nullptr, 0, utf16.data(), len, U_FOLD_CASE_DEFAULT, &err);
    if (U_FAILURE(err) && err != U_BUFFER_OVERFLOW_ERROR) return false;
    out.assign(static_cast<size_t>(folded), u'\0');
    err = U_ZERO_ERROR;
    u_strFoldCase(out.data(), folded, utf16.data(), len, U_FOLD_CASE_DEFAULT, &err);
    return U_SUCCESS(err);
}

// The entry of `dir` whose name equals `name` ignoring case (first in
// directory order).
int FindCaseless(const std::string &dir, std::string_view name, std::string &found)
{
    std::u16string want;
    if (!Fold(name, want)) {
        errno = ENOENT;
        return -1;
    }
    tlibc::Dir d(opendir(dir.c_str()));
    if (!d) return -1;
    std::u16string have;
    while (const dirent *e = readdir(d.get())) {
        std::string_view entry(e->d_name);
        if (entry == "." || entry == "..") continue;
        if (Fold(entry, have) && have == want) {
            found = entry;
            return 0;
        }
    }
    errno = ENOENT;
    return -1;
}

// The path with every component that does not exist as written replaced by
// the directory entry that matches it ignoring case.
int ResolveCaseless(std::string_view path, std::string &out)
{
    if (path.empty()) {
        errno = ENOENT;
        return -1;
    }
    out.assign(path.front() == '/' ? "/" : "");
    size_t pos = 0;
    while (pos < path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string_view::npos) end = path.size();
        std::string_view name = path.substr(pos, end - pos);
        pos = end + 1;
        if (name.empty()) continue;
        std::string dir = out.empty() ? std::string(".") : out;
        if (!out.empty() && out.back() != '/') out += '/';
        out += name;
        if (name == "." || name == "..") continue;
        struct stat sb;
        if (lstat(out.c_str(), &sb) == 0) continue;
        if (errno != ENOENT) return -1;
        std::string found;
        if (FindCaseless(dir, name, found) != 0) return -1;
        out.resize(out.size() - name.size());
        out += found;
    }
    if (path.back() == '/' && out.back() != '/') out += '/';
    return 0;
}

TERV_TIMESPEC Time32(const statx_timestamp &t)
{
    // The record's seconds are 32-bit, as the platform's are.
    return TERV_TIMESPEC{static_cast<int32_t>(t.tv_sec), static_cast<int32_t>(t.tv_nsec)};
}

void FillStandard(const struct statx &sx, TERV_STAT *st)
{
    st->st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    st->st_pad0 = 0;
    st->st_ino32 = static_cast<uint32_t>(sx.stx_ino);
    st->st_mode = sx.stx_mode;
    st->st_nlink = sx.stx_nlink;
    st->st_uid = sx.stx_uid;
    st->st_gid = sx.stx_gid;
    st->st_rdev = makedev(sx.stx_rdev_major, sx.stx_rdev_minor);
    st->st_pad3 = 0;
    st->st_size = static_cast<int64_t>(sx.stx_size);
    st->st_blksize = sx.stx_blksize;
    st->st_blocks = sx.stx_blocks;
    st->st_atim = Time32(sx.stx_atime);
    st->st_mtim = Time32(sx.stx_mtime);
    st->st_ctim = Time32(sx.stx_ctime);
    st->st_ino = sx.stx_ino;
}

// readAttr(name, buffer, size) reads an extended attribute of the target.
template <typename ReadAttr>
int Stat(int dirfd, const char *path, int atFlags, int flags, TERV_STAT *st, ReadAttr readAttr)
{
    struct statx sx {};
    if (statx(dirfd, path, atFlags | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
        return -1;
    }
    if (flags & kStatBasic) FillStandard(sx, st);
    if (flags & kStatSmbAttr) {
        unsigned char raw[4];
        st->st_smb_attr = readAttr(TERVST_SMB_ATTR_XATTR, raw, sizeof raw) == static_cast<ssize_t>(sizeof raw)
                              ? tlibc::GetLe32(raw)
                              : 0;
    }
    if (flags & kStatCrTime) {
        TERV_TIMESPEC crtime{0, 0};
        unsigned char raw[kCrTimeAttrSize];
        if (readAttr(kCrTimeAttr, raw, sizeof raw) == static_cast<ssize_t>(sizeof raw)) {
            crtime.tv_sec = static_cast<int32_t>(tlibc::GetLe32(raw));
            crtime.tv_nsec = static_cast<int32_t>(tlibc::GetLe32(raw + 4));
        } else if (sx.stx_mask & STATX_BTIME) {
            crtime = Time32(sx.stx_btime);
        }
        st->st_crtim = crtime;
    }
    return 0;
}

int StatByName(const char *path, int flags, TERV_STAT *st, bool follow)
{
    std::string resolved;
    if (flags & TERVST_IS_CASELESS) {
        if (ResolveCaseless(path, resolved) != 0) return -1;
        path = resolved.c_str();
    }
    if (follow) {
        return Stat(AT_FDCWD, path, 0, flags, st,
                    [path](const char *name, void *buf, size_t size) { return getxattr(path, name, buf, size); });
    }
    return Stat(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, flags, st,
                [path](const char *name, void *buf, size_t size) { return lgetxattr(path, name, buf, size); });
}

}  // namespace

namespace tlibc_detail {

int StatPath(const char *path, int flags, TERV_STAT *st)
{
    return StatByName(path, flags, st, true);
}

int StatLink(const char *path, int flags, TERV_STAT *st)
{
    return StatByName(path, flags, st, false);
}

int StatFd(int fd, int flags, TERV_STAT *st)
{
    if (flags & TERVST_IS_CASELESS) {
        errno = EINVAL;
        return -1;
    }
    return Stat(fd, "", AT_EMPTY_PATH, flags, st,
                [fd](const char *name, void *buf, size_t size) { return fgetxattr(fd, name, buf, size); });
}

int CrTimeSet(const char *path, const TERV_TIMESPEC *crtime)
{
    if (crtime->tv_nsec < 0 || crtime->tv_nsec >= kNsecPerSec) {
        errno = EINVAL;
        return -1;
    }
    unsigned char raw[kCrTimeAttrSize];
    tlibc::PutLe32(raw, static_cast<uint32_t>(crtime->tv_sec));
    tlibc::PutLe32(raw + 4, static_cast<uint32_t>(crtime->tv_nsec));
    return setxattr(path, kCrTimeAttr, raw, sizeof raw, 0);
}

}  // namespace tlibc_detail
