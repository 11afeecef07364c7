// Shared by the tests of copies and share moves: two ext4 volumes, which
// keep the SMB bits and creation times, with the stand-ins copies call on;
// root's own files beside the shares, what a share user plants where a copy
// goes, and a user who keeps swapping names while root copies.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ea_test_util.h"
#include "smb_attr_stand_in.h"
#include "terv_copy.h"
#include "txm_stand_in.h"
#include "txm_test.h"

namespace copytest {

inline constexpr uid_t kNobody = 65534;

class TwoVolumesTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(volume1_.ok());
        ASSERT_TRUE(volume2_.ok());
        txmtest::PlaceStandIn(TERV_ACL_TOOL);
    }

    eatest::Ext4Volume volume1_{"/volume1"};
    eatest::Ext4Volume volume2_{"/volume2"};
    SmbAttrStandIn smb_;
};

// Root's own files in a folder of root's beside the shares of a volume (so
// that a test can give one a second name in a share): a 0600 and a 0644
// file and a 0700 folder with two files. No copy, move or plant may change
// their bytes, mode, owner, times or existence, nor add to the folder.
class RootSentinels {
public:
    explicit RootSentinels(std::string base) : base_(std::move(base))
    {
        txmtest::MakeDirs(base_);
        Make(Secret(), "root's secret\n", 0600);
        Make(Public(), "root's public text\n", 0644);
        txmtest::MakeDirs(Folder());
        Make(Folder() + "/a", "root's a\n", 0600);
        Make(Folder() + "/b", "root's b\n", 0644);
        EXPECT_EQ(chmod(Folder().c_str(), 0700), 0);
        for (const std::string &path : {Secret(), Public(), Folder(), Folder() + "/a", Folder() + "/b"}) {
            struct stat st {};
            EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
            kept_[path] = {st, S_ISREG(st.st_mode) ? txmtest::ReadFile(path) : std::string()};
        }
    }

    std::string Secret() const { return base_ + "/secret"; }
    std::string Public() const { return base_ + "/public"; }
    std::string Folder() const { return base_ + "/rootdir"; }
    // A name nothing stands at.
    std::string Missing() const { return base_ + "/missing"; }
    // Whether the entry is one of root's files here (a second name of it
    // found in a share, say).
    bool IsRootsFile(const struct stat &st) const
    {
        for (const auto &[path, was] : kept_) {
            if (S_ISREG(was.st.st_mode) && was.st.st_dev == st.st_dev && was.st.st_ino == st.st_ino) return true;
        }
        return false;
    }
    // Whether a text holds the bytes of one of root's files.
    bool HoldsRootsBytes(const std::string &text) const
    {
        for (const auto &[path, was] : kept_) {
            if (!was.text.empty() && text.find(was.text) != std::string::npos) return true;
        }
        return false;
    }

    // No file below `root` holds a byte of root's files.
    void ExpectNoneOfTheirBytesBelow(const std::string &root, const std::string &row) const
    {
        for (const auto &[path, content] : txmtest::ReadFiles({root})) {
            EXPECT_FALSE(HoldsRootsBytes(content)) << row << ": " << path;
        }
    }

    void ExpectUntouched(const std::string &row) const
    {
        for (const auto &[path, was] : kept_) {
            struct stat st {};
            ASSERT_EQ(lstat(path.c_str(), &st), 0) << row << ": " << path << " is gone";
            EXPECT_EQ(st.st_mode, was.st.st_mode) << row << ": " << path;
            EXPECT_EQ(st.st_uid, was.st.st_uid) << row << ": " << path;
            EXPECT_EQ(st.st_gid, was.st.st_gid) << row << ": " << path;
            EXPECT_EQ(st.st_mtim.tv_sec, was.st.st_mtim.tv_sec) << row << ": " << path;
            EXPECT_EQ(st.st_mtim.tv_nsec, was.st.st_mtim.tv_nsec) << row << ": " << path;
            if (S_ISREG(st.st_mode)) {
                EXPECT_EQ(txmtest::ReadFile(path), was.text) << row << ": " << path;
            }
        }
        std::set<std::string> inFolder;
        txmtest::WalkTree({Folder()}, [&](const std::string &path, const struct stat &) {
            if (path != Folder()) inFolder.insert(path.substr(Folder().size() + 1));
        });
        EXPECT_EQ(inFolder, (std::set<std::string>{"a", "b"})) << row;
    }

private:
    struct Kept {
        struct stat st;
        std::string text;
    };

    static void Make(const std::string &path, const std::string &text, mode_t mode)
    {
        txmtest::WriteFile(path, text, mode);
        EXPECT_EQ(chmod(path.c_str(), mode), 0);
        // Times of their own, which a copy through a name would overwrite.
        txmtest::SetFileTime(path, 1000000000);
    }

    std::string base_;
    std::map<std::string, Kept> kept_;
};

// What a share user leaves at a name: made by root in the test (a device
// node and a second name of root's file need that here) and given to nobody.
enum class PlantKind { kLinkToFile, kLinkToFolder, kLinkToMissing, kSecondName, kFifo, kDevice };

struct Plant {
    const char *what;
    PlantKind kind;
    std::function<int(const RootSentinels &, const std::string &at)> make;
    bool regular;  // a regular file of the share: copied like any other
};

inline const std::vector<Plant> &Plants()
{
    static const std::vector<Plant> kPlants = {
        {"a link to root's file", PlantKind::kLinkToFile, [](const RootSentinels &r, const std::string &at) { return symlink(r.Secret().c_str(), at.c_str()); }, false},
        {"a link to root's folder", PlantKind::kLinkToFolder, [](const RootSentinels &r, const std::string &at) { return symlink(r.Folder().c_str(), at.c_str()); }, false},
        {"a link to a missing name", PlantKind::kLinkToMissing, [](const RootSentinels &r, const std::string &at) { return symlink(r.Missing().c_str(), at.c_str()); }, false},
        {"a second name of root's file", PlantKind::kSecondName, [](const RootSentinels &r, const std::string &at) { return link(r.Secret().c_str(), at.c_str()); }, true},
        {"a FIFO", PlantKind::kFifo, [](const RootSentinels &, const std::string &at) { return mkfifo(at.c_str(), 0666); }, false},
        {"a device node", PlantKind::kDevice, [](const RootSentinels &, const std::string &at) { return mknod(at.c_str(), S_IFCHR | 0666, makedev(1, 3)); }, false},
    };
    return kPlants;
}

inline const Plant &PlantOf(PlantKind kind)
{
    for (const Plant &plant : Plants()) {
        if (plant.kind == kind) return plant;
    }
    throw std::logic_error("no such plant");
}

inline void PlantAt(const Plant &plant, const RootSentinels &root, const std::string &at)
{
    ASSERT_EQ(plant.make(root, at), 0) << plant.what << " at " << at;
    // A second name is root's file itself, whose owner must stay.
    if (!plant.regular) {
        EXPECT_EQ(lchown(at.c_str(), kNobody, kNobody), 0) << at;
    }
}

// Nobody exchanges each of his entries at `path` with his entry at `other`
// (a link to root's folder, a second name of root's file, ...) by
// RENAME_EXCHANGE, again and again, until the object goes. Swapped() tells
// whether he ever could: a race row that never raced proves nothing, so a
// row first waits for his first exchange (WaitFirst) rather than lose the
// race to a loaded machine's scheduling.
class Swapper {
public:
    using Pairs = std::vector<std::pair<std::string, std::string>>;

    Swapper(const std::string &path, const std::string &other) : Swapper(Pairs{{path, other}}) {}
    explicit Swapper(const Pairs &pairs)
        : marker_("/tmp/.swapped-" + std::to_string(getpid()) + "-" + std::to_string(count_++)),
          child_(kNobody, kNobody, txmtest::OtherUser::Rounds{[pairs, marker = marker_, told = false]() mutable {
              for (const auto &[path, other] : pairs) {
                  if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) != 0) {
                      usleep(50);
                  } else if (!told) {
                      told = true;
                      txmtest::WriteFile(marker, "");
                  }
              }
              return true;
          }})
    {
    }
    ~Swapper() { unlink(marker_.c_str()); }

    bool Swapped() const { return tlibc::ExistsNoFollow(marker_); }
    bool WaitFirst() const { return txmtest::WaitUntil([this] { return Swapped(); }, 10); }

private:
    static inline int count_ = 0;
    std::string marker_;
    txmtest::OtherUser child_;
};

// Calls `round` with its number until `rounds` have run or about `seconds`
// have passed.
inline void ForRounds(int rounds, double seconds, const std::function<void(int)> &round)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (int i = 0; i < rounds && std::chrono::steady_clock::now() < end; ++i) round(i);
}

// The ACL tool as a recorder of what its arguments name: each call is a line
// of its arguments, a descriptor's name replaced by the path it stands for.
inline constexpr const char *kAclLog = "/run/acl-tool.log";

inline void PlaceAclRecorder()
{
    unlink(kAclLog);
    txmtest::PlaceTool(TERV_ACL_TOOL,
                       "#!/bin/sh\n"
                       "line=\"$1\"; shift\n"
                       "for a in \"$@\"; do\n"
                       "  case \"$a\" in /proc/self/fd/*) a=\"fd:$(readlink \"$a\")\";; esac\n"
                       "  line=\"$line $a\"\n"
                       "done\n"
                       "echo \"$line\" >> /run/acl-tool.log\n");
}

inline std::vector<std::string> AclCalls()
{
    std::vector<std::string> calls;
    for (const std::string &line : txmtest::Lines(txmtest::ReadFileOr(kAclLog, ""))) {
        if (line.rfind("-set-eadir-acl", 0) != 0) calls.push_back(line);
    }
    return calls;
}

}  // namespace copytest
