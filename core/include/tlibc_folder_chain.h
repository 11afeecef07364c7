// The folders a tree walk is in, from a held top down to the deepest, with
// descriptors that do not grow with the tree's depth: only the deepest few
// levels stay open. A level closed on the way down is reopened on the way up
// as ".." of the level below it, and only while that is still the folder the
// walk entered (device and inode); otherwise the chain is broken there and
// nothing above it is reached again.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tlibc {

class FolderChain {
public:
    // Levels kept open at most; the top does not count.
    static constexpr size_t kOpenLevels = 8;

    // `top` (held by the caller, may be -1) is level 0.
    explicit FolderChain(int top);
    ~FolderChain();
    FolderChain(const FolderChain &) = delete;
    FolderChain &operator=(const FolderChain &) = delete;

    // Levels below the top.
    size_t Depth() const { return levels_.size(); }
    // The deepest level's descriptor (the top's at depth 0); -1 once lost.
    int Fd() const;
    // The deepest level's status, as it was entered.
    const struct stat &St() const { return levels_.back().st; }
    // Takes the folder `fd` (owned from now on) as the level below the
    // deepest; false with errno (fd closed) when its status cannot be read.
    bool Push(int fd);
    // The folder that holds the deepest level, reopened by ".." when it was
    // closed: -1 with errno ESTALE (logged) when it is no longer the folder
    // entered there, and the chain is broken.
    int Parent();
    // Closes the deepest level.
    void Pop();
    bool Broken() const { return broken_; }

private:
    struct Level {
        int fd;
        struct stat st;
    };
    int top_;
    std::vector<Level> levels_;
    size_t firstOpen_ = 0;  // levels_[firstOpen_...] are open
    bool broken_ = false;
};

// The names in the open folder `fd` but "." and "..", through a listing of
// its own: false with errno when the listing failed (the names read until
// then are kept), which is never taken for the folder's end.
bool FolderNames(int fd, std::vector<std::string> &names);

// The device and mount of an open object; a folder of another is one a walk
// never enters (a mount beneath a share, a bind mount of the same device).
struct MountOf {
    explicit MountOf(int fd);
    MountOf(dev_t dev, uint64_t mnt) : dev(dev), mnt(mnt) {}
    bool operator==(const MountOf &) const = default;
    dev_t dev = 0;
    uint64_t mnt = 0;  // 0 where the kernel tells none
};

}  // namespace tlibc
