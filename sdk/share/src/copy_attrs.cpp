// What copies carry over beside the data: owner, SMB bits, times and access control lists.
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>

#include "copy_internal.h"
#include "terv_fs_info.h"
#include "terv_smb_attr.h"
#include "tlibc_err.h"
#include "tlibc_proc.h"

namespace terv_share {

int CopyFsTypeGet(const char *szPath)
{
    int type = TERVGetFSType(szPath, 0);
    if (type >= 0 || szPath == nullptr) return type;
    const int err = errno;
    syslog(LOG_ERR, "%s:%d failed to statfs %s, reason=[(%d)%m]", TLIBC_SRC_FILE, __LINE__, szPath, err);
    if (err == EIO || err == ENOENT || err == ENOTDIR) {
        TLIBC_ERR_SET(TLIBC_ERR_NOT_EXIST);
    } else if (err == EACCES) {
        TLIBC_ERR_SET(TLIBC_ERR_PERMISSION_DENIED);
    }
    return -1;
}

void CopyDefaultOwner(const TERV_COPY_OPTS *pOpts, uid_t &uid, gid_t &gid)
{
    uid = pOpts != nullptr && pOpts->defaultUid != 0 ? pOpts->defaultUid : TERV_COPY_DEFAULT_UID;
    gid = pOpts != nullptr && pOpts->defaultGid != 0 ? pOpts->defaultGid : TERV_COPY_DEFAULT_GID;
}

void CopySmbBitsSet(int fd, uint32_t smbBits, const char *szPath, int priority)
{
    struct Bit {
        uint32_t bit;
        int cmd;
        const char *format;
    };
    static constexpr Bit kBits[] = {
        {TERVST_SMB_ARCHIVE, SMB_ATTR_SET_ARCHIVE, "%s:%d F_SETSMB_ARCHIVE(%s): (errno:%d %m)"},
        {TERVST_SMB_HIDDEN, SMB_ATTR_SET_HIDDEN, "%s:%d F_SETSMB_HIDDEN(%s): (errno:%d %m)"},
        {TERVST_SMB_SYSTEM, SMB_ATTR_SET_SYSTEM, "%s:%d F_SETSMB_SYSTEM(%s): (errno:%d %m)"},
    };
    for (const Bit &b : kBits) {
        if (!(smbBits & b.bit)) continue;
        if (SmbAttrFdCmd(fd, b.cmd) != 0) syslog(priority, b.format, TLIBC_SRC_FILE, __LINE__, szPath, errno);
    }
}

void CopyOwnerSet(int fd, const TERV_COPY_OPTS *pOpts, uid_t srcUid, gid_t srcGid)
{
    uid_t uid;
    gid_t gid;
    if (pOpts != nullptr && pOpts->blKeepOwner == 1) {
        uid = srcUid;
        gid = srcGid;
    } else if (geteuid() == 0) {
        CopyDefaultOwner(pOpts, uid, gid);
    } else {
        return;
    }
    if (fchown(fd, uid, gid) != 0) {
        syslog(LOG_ERR, "%s:%d failed to fchown destination to uid=%u, gid=%u, errno=%d/%m", TLIBC_SRC_FILE,
               __LINE__, uid, gid, errno);
    }
}

void CopyTimesSet(const char *szPath, const TERV_STAT &src)
{
    const TERV_TIMESPEC times[3] = {src.st_atim, src.st_mtim, src.st_crtim};
    const uid_t saved = geteuid();
    if (saved != 0 && seteuid(0) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to seteuid to %d(errno:%d %m)", TLIBC_SRC_FILE, __LINE__, 0, errno);
    }
    if (TLIBCFileUTime(szPath, 1 | 2, times) != 0) {
        syslog(LOG_ERR, "%s:%d TLIBCFileUTime(%s) (errno:%d %m)", TLIBC_SRC_FILE, __LINE__, szPath, errno);
    }
    if (saved != 0 && geteuid() != saved && seteuid(saved) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to seteuid %d(errno:%d %m)", TLIBC_SRC_FILE, __LINE__, saved, errno);
    }
}

void CopyAclRun(const char *szSrc, const char *szDst)
{
    if (TLIBCProcExec(TERV_ACL_TOOL, "-copy", szSrc, szDst, nullptr) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to copy ACL from [%s] to [%s]", TLIBC_SRC_FILE, __LINE__, szSrc, szDst);
    }
}

bool CopyRemoveTree(const char *szPath)
{
    return TLIBCProcExec("/bin/rm", "-rf", szPath, nullptr, nullptr) >= 0;
}

}  // namespace terv_share
