// Making an object's metadata folder as root, with the metadata access rules.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "ea_walk.h"
#include "ea_xattr_object.h"
#include "terv_ea.h"
#include "terv_fs_info.h"
#include "tlibc_check.h"
#include "tlibc_proc.h"
#include "tlibc_raii.h"

namespace {

constexpr const char *kAclTool = "/usr/terv/bin/tervacltool";

// The rules of a folder just made, set through its descriptor.
bool SetUpEADir(int fd)
{
    // mkdir is subject to the umask.
    if (fchmod(fd, 0777) != 0) {
        TLIBC_ERR_SET(TLIBC_ERR_EXEC_FAILED);
        return false;
    }
    // The tool gets the folder by a descriptor it inherits, never by a name
    // that could lead elsewhere by now.
    tlibc::Fd kept(fcntl(fd, F_DUPFD, 3));
    if (kept.get() < 0) {
        TLIBC_ERR_SET(TLIBC_ERR_EXEC_FAILED);
        return false;
    }
    const std::string dir = tlibc::FdPath(kept.get());
    char *const argv[] = {const_cast<char *>(kAclTool), const_cast<char *>("-set-eadir-acl"),
                          const_cast<char *>(dir.c_str()), nullptr};
    if (TLIBCProcExecv(kAclTool, argv, 1) != 0) {
        TLIBC_ERR_SET(TLIBC_ERR_EXEC_FAILED);
        return false;
    }
    if (TERVGetFSType(dir.c_str(), 0) == 6) {
        // HFS+ shows "@eaDir" unless the Finder is told it is invisible.
        unsigned char finderInfo[32] = {};
        finderInfo[8] = 0x40;
        if (terv_share::XattrSet(terv_share::XattrObject(fd, dir.c_str()), TERV_EA_XATTR_FINDER_INFO, finderInfo,
                                 sizeof finderInfo, 0) != 0) {
            TLIBC_ERR_SET(TLIBC_ERR_EXEC_FAILED);
            return false;
        }
    }
    return true;
}

// Makes the last `count` components of the path (those missing), walking
// the path without following a link.
int MakeEADirs(const char *path, int count)
{
    terv_share::MetaPath at;
    if (!terv_share::MetaPathOpen(path, at)) {
        TLIBC_ERR_SET(TLIBC_ERR_MKDIR_FAILED);
        return -1;
    }
    std::string_view rest = at.rest;
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    size_t cut = rest.size();
    for (int i = 0; i < count && cut != std::string_view::npos && cut > 0; ++i) cut = rest.rfind('/', cut - 1);
    const std::string_view upper = cut == std::string_view::npos ? std::string_view() : rest.substr(0, cut);
    const std::string_view lower = cut == std::string_view::npos ? rest : rest.substr(cut + 1);
    tlibc::Fd top(tlibc::OpenFolderBeneath(at.base, upper));
    bool setUpFailed = false;
    const tlibc::MadeFolder made = [&setUpFailed](int fd) {
        setUpFailed = !SetUpEADir(fd);
        return !setUpFailed;
    };
    tlibc::Fd dir(top.get() < 0 ? -1 : tlibc::OpenFolderBeneath(top.get(), lower, 0777, &made));
    if (dir.get() >= 0) return 0;
    if (!setUpFailed) TLIBC_ERR_SET(TLIBC_ERR_MKDIR_FAILED);
    return -1;
}

// Root for the life of the object, then the caller's effective user again.
class RootForCall {
public:
    RootForCall() : euid_(geteuid()) { ok_ = euid_ == 0 || seteuid(0) == 0; }
    ~RootForCall()
    {
        if (ok_ && euid_ != 0) seteuid(euid_);
    }
    RootForCall(const RootForCall &) = delete;
    RootForCall &operator=(const RootForCall &) = delete;
    bool ok() const { return ok_; }

private:
    uid_t euid_;
    bool ok_;
};

}  // namespace

int TERVEAMkdir(int withParent, const char *szEADirPath)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != szEADirPath)) return -1;
    RootForCall root;
    if (!root.ok()) {
        TLIBC_ERR_SET(TLIBC_ERR_MKDIR_FAILED);
        return -1;
    }
    if (withParent && strchr(szEADirPath, '/') == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    return MakeEADirs(szEADirPath, withParent ? 2 : 1);
}
