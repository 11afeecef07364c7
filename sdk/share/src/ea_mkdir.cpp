// Making an object's metadata folder as root, with the metadata access rules.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ea_path_util.h"
#include "terv_ea.h"
#include "terv_fs_info.h"
#include "tlibc_check.h"
#include "tlibc_proc.h"

namespace {

constexpr const char *kAclTool = "/usr/terv/bin/tervacltool";

int MakeEADir(const char *dir)
{
    if (mkdir(dir, 0777) != 0) {
        if (errno == EEXIST) return 0;
        TLIBC_ERR_SET(TLIBC_ERR_MKDIR_FAILED);
        return -1;
    }
    // mkdir is subject to the umask.
    if (chmod(dir, 0777) != 0) {
        TLIBC_ERR_SET(TLIBC_ERR_EXEC_FAILED);
        return -1;
    }
    char *const argv[] = {const_cast<char *>(kAclTool), const_cast<char *>("-set-eadir-acl"),
                          const_cast<char *>(dir), nullptr};
    if (TLIBCProcExecv(kAclTool, argv, 1) != 0) {
        TLIBC_ERR_SET(TLIBC_ERR_EXEC_FAILED);
        return -1;
    }
    if (TERVGetFSType(dir, 0) == 6) {
        // HFS+ shows "@eaDir" unless the Finder is told it is invisible.
        unsigned char finderInfo[32] = {};
        finderInfo[8] = 0x40;
        if (TERVEAXattrSet(dir, TERV_EA_XATTR_FINDER_INFO, finderInfo, sizeof finderInfo, 0) != 0) {
            TLIBC_ERR_SET(TLIBC_ERR_EXEC_FAILED);
            return -1;
        }
    }
    return 0;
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
    if (withParent) {
        auto parent = terv_share::EAPathCopy(szEADirPath, false);
        if (!parent) return -1;
        char *slash = strrchr(parent.get(), '/');
        if (slash == nullptr) {
            TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
            return -1;
        }
        *slash = '\0';
        if (MakeEADir(parent.get()) != 0) return -1;
    }
    return MakeEADir(szEADirPath);
}
