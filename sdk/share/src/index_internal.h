// What the file-index and media-index queue writers share.
#pragma once

#include <chrono>
#include <initializer_list>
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
// hand on their folders) is given the path that folder has now, or "" (0x0D00,
// logged) when the folder was removed since; any other comes back as it is.
std::string IndexPathOfOpened(const char *szPath);

// False (0x0D00, logged) when a field of a queue line (both paths and the
// origin; null for none) holds a line break: the writers' own test,
// whatever their callers checked.
bool QueueFieldsAreSingleLines(std::initializer_list<const char *> fields);

// Whether the name `name` of the folder dirFd still holds the file open as
// fd.
bool QueueStillNamed(int dirFd, const char *name, int fd);

// A queue open to group or others, any of whom may hold a descriptor of it
// and so its lock, is replaced: a new file of the caller's (0600), made
// beneath the folder that holds it and opened with `flags`, takes its name
// and its lines (a line the daemon is reading meanwhile may be read twice).
// fd is the queue at `name` of dirFd. The new file's descriptor, or -1 with
// errno (ESTALE when the name held another entry by then).
int QueueMadePrivate(int dirFd, const char *name, int fd, int flags);

// The queue's lock, polled until `until`: kStale as soon as the name no
// longer holds the file (made anew, or taken by the daemon): the caller
// opens it again.
enum class QueueLock { kHeld, kStale, kBusy, kFailed };
QueueLock LockQueue(int dirFd, const char *name, int fd, std::chrono::steady_clock::time_point until);

// Appends one media line; 0 or -1.
int IndexQueueLineWrite(const char *szPath, const char *szPath2, int event, const char *szOrigin, int originFlag);

// 1 when the media daemon indexes the path; whether it lies in a recycle
// bin goes to *pInRecycle when given.
int IndexPathIsMediaIndexed(const char *szPath, int *pInRecycle);
// 1 when the path lies in the named folder of a user's home (the user's
// name to the buffer when given), else 0.
int IndexPathIsInHomeFolder(const char *szPath, const char *szFolder, char *szUser, int cbUser);

}  // namespace terv_share
