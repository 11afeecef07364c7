// Files that other programs of the platform keep at fixed names in folders
// every user may write ("/tmp": markers, progress files, hot-plug tables).
// Only a regular file of root's or of the caller's own counts there; what
// another user put at the name first (a file of theirs, a link, a FIFO) is
// logged and taken for a missing file, so nothing of it is believed, nothing
// is followed and nothing is waited on.
#pragma once

#include <cstdio>

namespace tlibc {

// open(2) for reading through OpenRegular; -1 with errno, ENOENT also for
// what another user put there.
int OpenPlatformFile(const char *path);

// The same as a stream; null with errno.
FILE *FopenPlatformFile(const char *path);

// Whether such a file stands at the name (a marker).
bool PlatformFileExists(const char *path);

// TLIBCFileGetKeyValue of such a file: what another user put at the name
// reads as a missing file (-1 with 0x0900, errno ENOENT).
int PlatformFileGetKeyValue(const char *szFile, const char *szKey, char *szValue, int cbValue, int flags);

}  // namespace tlibc
