// What the file-index and media-index queue writers share.
#pragma once

#include <string>

#include "share_owner.h"
#include "terv_share.h"

namespace terv_share {

// Capability keys of "/etc.defaults/tervinfo.conf", read once per process.
int IndexSupportFileIndex();
int IndexSupportPhotoPersonal();
int IndexSupportCinerium();
int IndexSupportMediaService();
int IndexSupportPhoto();
void IndexSupportLoad();

// False (0x0D00) for a path holding a line feed or carriage return, which
// would add a line of its own to a queue that root daemons read.
bool IndexPathIsSingleLine(const char *szPath);

// An absolute path as the queues store it: one that names an entry beneath
// a folder this process holds open ("/proc/self/fd/N/...", as the copies
// hand on their folders) is given the path that folder has now; any other
// comes back as it is.
std::string IndexPathOfOpened(const char *szPath);

// Appends one media line; 0 or -1.
int IndexQueueLineWrite(const char *szPath, const char *szPath2, int event, const char *szOrigin, int originFlag);

// 1 when the media daemon indexes the path; whether it lies in a recycle
// bin goes to *pInRecycle when given.
int IndexPathIsMediaIndexed(const char *szPath, int *pInRecycle);
// 1 when the path lies in the named folder of a user's home (the user's
// name to the buffer when given), else 0.
int IndexPathIsInHomeFolder(const char *szPath, const char *szFolder, char *szUser, int cbUser);

}  // namespace terv_share
