// Private folders in which database files are built beside their live
// names in a folder every user may write.
#pragma once

#include <functional>
#include <string>

namespace tlibc {

// A fresh private folder (mode 0700) "<prefix>.XXXXXX" in which a new
// generation of database files is built, beside their live names in a
// folder every user may write and so on its file system: nobody else can
// put anything in it, and the files are moved onto the live names by
// renames, which replace what stands there and never follow it. Its maker
// holds a lock on it for its lifetime; the folder and what is left in it go
// with the object.
class BdbBuildFolder {
public:
    explicit BdbBuildFolder(const char *prefix);
    ~BdbBuildFolder();
    BdbBuildFolder(const BdbBuildFolder &) = delete;
    BdbBuildFolder &operator=(const BdbBuildFolder &) = delete;

    // False (0x0900 set) when no folder could be made.
    bool Made() const { return fd_ >= 0; }
    const std::string &Path() const { return path_; }
    // The folder, held open (and locked) for the object's life.
    int Fd() const { return fd_; }
    // Leaves the folder and its files to whoever completes what was built
    // there (its lock goes with the object).
    void Keep() { keep_ = true; }

    // Removes the caller's own folders of this prefix whose makers are gone
    // (killed in the middle of a build). With `keep`, asked once a folder's
    // maker is known to be gone: true leaves that folder (one a record still
    // names, to complete what was built there).
    static void RemoveLeft(const char *prefix, const std::function<bool()> &keep = {});

private:
    std::string path_;
    int fd_ = -1;
    bool keep_ = false;
};

}  // namespace tlibc
