// Stand-ins for the platform kernel's extended stat and creation-time calls,
// which this kernel does not have. Everything that knows how the creation
// time and the caseless lookup are emulated lives behind these four calls,
// so the platform's own calls can take their place.
//
// Like the kernel calls they return 0, or a negative value with errno set.
#pragma once

#include "tlibc_file_stat.h"

namespace tlibc_detail {

// Extended stat of a path (following links), of a descriptor, and of a path
// without following a final link. Flag 1 fills the standard fields, flag 2
// the SMB attribute bits, flag 8 the creation time (0 when none is
// recorded); nothing else is written.
int StatPath(const char *path, int flags, TERV_STAT *st);
int StatFd(int fd, int flags, TERV_STAT *st);
int StatLink(const char *path, int flags, TERV_STAT *st);

// Records the creation time of a path (following links).
int CrTimeSet(const char *path, const TERV_TIMESPEC *crtime);

}  // namespace tlibc_detail
