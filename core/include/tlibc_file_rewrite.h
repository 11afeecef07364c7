// The atomic rewrite under every writer of a stored file. The new version is
// written to a private file in the same folder (tlibc::PrivateTemplate of the
// target, "<path>.<pid>.XXXXXX", made by mkstemp), flushed, synced, given the
// owner and mode chosen for it, closed and renamed over the target: readers
// see the old file or the new one, never a mix. Every failure returns false
// with the error code set; unless the rewrite was committed, the temporary
// file is removed when the object goes, so a failure leaves the old file as
// it was and nothing beside it. What killed writers left beside the target
// goes when the next rewrite begins.
//
// Before Begin, one of OpenSource, KeepOwnerAndMode, SetOwnerAndMode or
// AssumeNew chooses the owner and mode of the new file.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "tlibc_raii.h"

namespace tlibc {

class FileRewrite {
public:
    explicit FileRewrite(const char *path) : path_(path) {}
    ~FileRewrite();
    FileRewrite(const FileRewrite &) = delete;
    FileRewrite &operator=(const FileRewrite &) = delete;

    enum OpenResult { kOpened, kMissing, kFailed };
    // Opens the old file to be read; the new one gets its owner and mode.
    // kMissing (no error code set) only when there is no such file: one that
    // exists but cannot be opened is never taken for a missing one. A link,
    // FIFO or device is not opened (logged). kFailed when the open fails
    // otherwise (0x0900), fstat fails (0x2700) or it is a directory (0x0900).
    OpenResult OpenSource(const char *mode = "r");
    FILE *Source() { return in_.get(); }
    // For a file replaced without being read: the owner and mode of the
    // regular file at the path. Whatever else stands there (nothing, a link,
    // a FIFO) is neither followed nor opened; the new file takes its place
    // with the process's owner and newMode. false (0x2700) when the path
    // cannot be examined.
    bool KeepOwnerAndMode(mode_t newMode = CreationMode());
    // The owner and mode the new file gets, whatever stands at the path.
    void SetOwnerAndMode(uid_t uid, gid_t gid, mode_t mode);
    // As fopen "w" would make it: the process's owner, CreationMode().
    void AssumeNew();
    // 0666 less the umask and less 022.
    static mode_t CreationMode();

    // Makes the temporary file and its stream. false with 0x0900.
    bool Begin();
    FILE *Out() { return out_.get(); }
    // The temporary file's name from the moment it exists (also when Begin
    // failed after making it) until it is renamed or removed; empty before.
    const std::string &TempPath() const { return tempPath_; }

    // Writers of the temporary stream; false with 0x0B00.
    bool Write(std::string_view text);
    bool Print(const char *format, const char *key, const char *value);
    // Writes a newline unless the text written last ended with one.
    bool EndLine();
    // Copies the rest of the stream. false with 0x0A00 or 0x0B00.
    bool CopyFrom(FILE *fp);

    // Flush, sync, owner, mode, close, rename. false with 0x0B00 or 0x2800.
    bool Commit();
    // Commit also syncs the folder after the rename, so that the rename
    // itself survives a power cut. The folder is opened before the rename
    // (0x0900, the old file stays); when its sync fails Commit returns false
    // with 0x0B00 and the new file is already in place.
    void SyncFolder() { syncFolder_ = true; }

private:
    const char *path_;
    File in_;
    File out_;
    struct stat st_ {};
    std::string tempPath_;
    bool lastEndedLine_ = true;
    bool syncFolder_ = false;
    bool done_ = false;
};

}  // namespace tlibc
