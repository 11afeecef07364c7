// Steps that file and folder copies share: the failure of a file-system
// type lookup, and the attributes a copy carries over.
#pragma once

#include <sys/types.h>

#include "terv_copy.h"

namespace terv_share {

// File-system type of FAT (vfat, msdos).
inline constexpr int kFsFat = 1;

// TERVGetFSType of the path; a failure is logged with the path and sets
// the code of errno (EIO, ENOENT, ENOTDIR 0x0600; EACCES 0x0300).
int CopyFsTypeGet(const char *szPath);

// The owner that new objects get as root without blKeepOwner.
void CopyDefaultOwner(const TERV_COPY_OPTS *pOpts, uid_t &uid, gid_t &gid);

// Sets each SMB bit of smbBits (archive, hidden, system) on the open
// object; failures are logged at the priority given.
void CopySmbBitsSet(int fd, uint32_t smbBits, const char *szPath, int priority);

// Owner and group of the open object: the source's with blKeepOwner 1,
// else the default owner when running as root. Failures are logged.
void CopyOwnerSet(int fd, const TERV_COPY_OPTS *pOpts, uid_t srcUid, gid_t srcGid);

// Access, modification and creation time of the source onto the path,
// as root for the call. Failures are logged.
void CopyTimesSet(const char *szPath, const TERV_STAT &src);

// The ACL tool with "-copy"; a failure is logged.
void CopyAclRun(const char *szSrc, const char *szDst);

// "/bin/rm" "-rf" with the path; false when it could not be run.
bool CopyRemoveTree(const char *szPath);

}  // namespace terv_share
