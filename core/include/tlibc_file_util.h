// Small file helpers.
#pragma once

#include <string>

struct TLIB_SZLIST;

// 1 when the absolute path (not "/") is a directory, else 0. A null, short
// or relative path sets 0x0D00 and is logged.
int TLIBCFileCheckDir(const char *szPath);

// 1 when the path (links followed) is a regular file, else 0.
int TLIBCFileIsRegular(const char *szPath);

// 0 when the path is a regular file or was created (or truncated) empty;
// -1 otherwise.
int TLIBCFileTouch(const char *szPath);

// The system library's remove, rename and unlink; no error code is set.
int TLIBCFileRemove(const char *szPath);
int TLIBCFileRename(const char *szOldPath, const char *szNewPath);
int TLIBCFileUnlink(const char *szPath);

// Pushes onto the list the names of the directory's entries (not "." and
// "..") that are directories (flag 0x40) or regular files (flag 0x80; neither
// flag: both), links followed, in directory order. With a pattern, only the
// names TLIBCFileLineMatch accepts with the same flags. Returns the list's
// item count, or -1 (0x0D00, 0x0900).
int TLIBCFileEnumDir(const char *szDir, const char *szPattern, TLIB_SZLIST **ppList, int flags);

struct stat;

namespace tlibc {

// Whether the path names anything, by lstat: a dangling link exists.
bool ExistsNoFollow(const char *path);
// Whether the path names anything, by stat: a dangling link does not
// exist. The record goes to *st when given.
bool ExistsFollowingLinks(const char *path, struct stat *st = nullptr);
inline bool ExistsNoFollow(const std::string &path) { return ExistsNoFollow(path.c_str()); }
inline bool ExistsFollowingLinks(const std::string &path, struct stat *st = nullptr)
{
    return ExistsFollowingLinks(path.c_str(), st);
}

}  // namespace tlibc
