// Share folders moved between volumes through "@tmp", set aside before
// they are erased, and removed; destination folders made ready.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "copy_test_util.h"
#include "ea_test_util.h"
#include "terv_share.h"
#include "terv_share_move.h"
#include "tlibc_err.h"
#include "txm_clock.h"
#include "txm_internal_volumes.h"
#include "txm_test.h"

namespace {

using Files = std::map<std::string, std::string>;

Files FilesBelow(const std::string &root)
{
    Files files;
    for (const auto &[path, content] : txmtest::ReadFiles({root})) files[path.substr(root.size() + 1)] = content;
    return files;
}

mode_t ModeOf(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A share folder with a file, a subfolder and its own metadata.
void ShareFolder(const std::string &path)
{
    txmtest::WriteFile(path + "/report.txt", "numbers");
    txmtest::WriteFile(path + "/sub/notes", "notes");
    const std::string parent = path.substr(0, path.rfind('/'));
    const std::string name = path.substr(path.rfind('/') + 1);
    ASSERT_TRUE(eatest::WriteValues((parent + "/@eaDir/" + name + "@TervEAStream").c_str(), {{"tag", "share"}}));
}

const Files kShareFiles = {{"report.txt", "numbers"}, {"sub/notes", "notes"}};

// A copy staged as a move stages it: inside root's private folder
// "<volume>/@tmp/<name>". The copy's path.
std::string Staged(const std::string &volume, const std::string &name)
{
    const std::string box = volume + "/@tmp/" + name;
    txmtest::MakeDirs(box);
    EXPECT_EQ(chmod(box.c_str(), 0700), 0);
    ShareFolder(box + "/" + name);
    return box + "/" + name;
}

class ShareFolders : public copytest::TwoVolumesTest {};

TEST_F(ShareFolders, RemoveDirOnlyRemovesFoldersBelowAVolume)
{
    ShareFolder("/volume1/docs");
    txmtest::WriteFile("/volume1/file", "x");
    txmtest::WriteFile("/tmp/outside/f", "x");
    struct Case {
        const char *path;
        int mode;
    };
    for (const Case &c : {Case{"/volume1/docs", 1}, Case{"/tmp/outside", 0}, Case{"/volume1/file", 0},
                          Case{"/volume1/missing", 0}}) {
        EXPECT_EQ(SHAREIRemoveDir(c.path, c.mode), 1) << c.path;
    }
    EXPECT_EQ(FilesBelow("/volume1/docs"), kShareFiles);
    EXPECT_TRUE(tlibc::ExistsNoFollow("/tmp/outside/f"));
    EXPECT_TRUE(tlibc::ExistsNoFollow("/volume1/file"));

    EXPECT_EQ(SHAREIRemoveDir("/volume1/docs", 0), 1);
    EXPECT_FALSE(tlibc::ExistsNoFollow("/volume1/docs"));
    EXPECT_FALSE(tlibc::ExistsNoFollow("/volume1/@eaDir/docs@TervEAStream"));

    EXPECT_EQ(SHAREIRemoveDir(nullptr, 0), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    EXPECT_EQ(SHAREIRemoveDir("/volume1/x", -1), -1);

    // Links a user put in a share folder lead the removal nowhere: neither
    // one on the way nor one at the name itself is followed.
    ShareFolder("/etc/rootdir/docs");
    ASSERT_EQ(chmod("/etc/rootdir", 0700), 0);
    const txmtest::TreeSnapshot roots = txmtest::SnapshotTree({"/etc/rootdir"});
    txmtest::MakeDirs("/volume1/share");
    ASSERT_EQ(symlink("/etc/rootdir", "/volume1/share/via"), 0);
    ASSERT_EQ(symlink("/etc/rootdir/docs", "/volume1/share/docs"), 0);
    txmtest::SyslogClear();
    EXPECT_EQ(SHAREIRemoveDir("/volume1/share/via/docs", 0), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_WRITE_FAILED);
    EXPECT_EQ(SHAREIRemoveDir("/volume1/share/docs", 0), 1);
    EXPECT_EQ(txmtest::SnapshotTree({"/etc/rootdir"}), roots);
    EXPECT_TRUE(tlibc::ExistsNoFollow("/volume1/share/docs"));

    // A tree the removal command cannot delete.
    ShareFolder("/volume1/ro");
    txmtest::SyslogClear();
    {
        txmtest::ReadOnlyDir ro("/volume1/ro");
        EXPECT_EQ(SHAREIRemoveDir("/volume1/ro", 0), -1);
    }
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_WRITE_FAILED);
    EXPECT_EQ(txmtest::SyslogMessages(), std::vector<std::string>{"Failed to remove /volume1/ro"});
    EXPECT_EQ(FilesBelow("/volume1/ro"), kShareFiles);
}

TEST_F(ShareFolders, DestinationFolder)
{
    ShareFolder("/volume1/docs");
    EXPECT_EQ(TERVShareSetDestFolder("/volume1/docs", 1, 0777), 0);
    EXPECT_EQ(FilesBelow("/volume1/docs"), kShareFiles);

    // Made afresh, with the mode asked for whatever the umask.
    EXPECT_EQ(TERVShareSetDestFolder("/volume1/docs", 0, 0777), 0);
    EXPECT_TRUE(FilesBelow("/volume1/docs").empty());
    EXPECT_EQ(ModeOf("/volume1/docs"), 0777u);

    txmtest::WriteFile("/volume1/file", "x");
    EXPECT_EQ(TERVShareSetDestFolder("/volume1/file", 0, 0755), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_MKDIR_FAILED);
    EXPECT_EQ(txmtest::ReadFile("/volume1/file"), "x");
    EXPECT_EQ(TERVShareSetDestFolder("", 0, 0755), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

// Nobody's link above the path, at a folder of the volume he may write: the
// folder it leads to is root's and stays whole.
TEST_F(ShareFolders, DestinationFolderBelowALink)
{
    ShareFolder("/volume1/@root/docs");
    ASSERT_EQ(chmod("/volume1/@root", 0700), 0);
    txmtest::MakeDirs("/volume1/pub");
    ASSERT_EQ(chmod("/volume1/pub", 0777), 0);
    ASSERT_EQ(symlink("/volume1/@root", "/volume1/pub/u"), 0);
    ASSERT_EQ(lchown("/volume1/pub/u", copytest::kNobody, copytest::kNobody), 0);
    EXPECT_EQ(TERVShareSetDestFolder("/volume1/pub/u/docs", 0, 0777), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_REMOVE_FAILED);
    EXPECT_EQ(FilesBelow("/volume1/@root/docs"), kShareFiles);
    EXPECT_EQ(ModeOf("/volume1/@root"), 0700u);
}

TEST_F(ShareFolders, SetAsideInTheVolumesTmp)
{
    txmtest::FixedClock clock(1700000123);
    ShareFolder("/volume1/docs");
    char aside[4096] = {};
    ASSERT_EQ(TERVShareMove2Tmp("/volume1/docs", aside, sizeof aside), 0);
    EXPECT_STREQ(aside, "/volume1/@tmp/docs.1700000123");
    EXPECT_EQ(ModeOf("/volume1/@tmp"), 01777u);
    // Inside a private folder of root's, out of every user's reach.
    EXPECT_EQ(ModeOf(aside), 0700u);
    EXPECT_EQ(FilesBelow(aside + std::string("/docs")), kShareFiles);
    EXPECT_FALSE(tlibc::ExistsNoFollow("/volume1/docs"));
    EXPECT_EQ(eatest::Values("/volume1/@tmp/docs.1700000123/@eaDir/docs@TervEAStream"),
              (std::map<std::string, std::string>{{"tag", "share"}}));

    // A second folder of that name in the same second would collide.
    ShareFolder("/volume1/docs");
    clock.Set(1700000124);
    ASSERT_EQ(TERVShareMove2Tmp("/volume1/docs", aside, sizeof aside), 0);
    EXPECT_STREQ(aside, "/volume1/@tmp/docs.1700000124");

    struct Case {
        const char *path;
        int err;
    };
    for (const Case &c : {Case{"/tmp/docs", TLIBC_ERR_PATH_NOT_USABLE}, Case{"/volume01/docs", TLIBC_ERR_PATH_NOT_USABLE},
                          Case{"/volume1/missing", TLIBC_ERR_MOVE_FAILED}}) {
        EXPECT_EQ(TERVShareMove2Tmp(c.path, aside, sizeof aside), -1) << c.path;
        EXPECT_EQ(TLIBCErrGet(), c.err) << c.path;
    }
    EXPECT_EQ(TERVShareMove2Tmp(nullptr, aside, sizeof aside), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

TEST_F(ShareFolders, MoveOutOfStaging)
{
    copytest::PlaceAclRecorder();
    Staged("/volume2", "docs");
    txmtest::WriteFile("/volume1/docs/old", "old");
    txmtest::WriteFile("/volume2/docs/leftover", "stale");
    txmtest::SyslogClear();
    ASSERT_EQ(TERVShareMove("/volume1/docs", "/volume2/docs", SHARE_MOVE_FROM_TMP, nullptr), 0);
    EXPECT_EQ(FilesBelow("/volume2/docs"), kShareFiles);
    EXPECT_FALSE(tlibc::ExistsNoFollow("/volume2/@tmp/docs"));
    EXPECT_EQ(ModeOf("/volume2/docs"), 0777u);
    EXPECT_EQ(eatest::Values("/volume2/@eaDir/docs@TervEAStream"), (std::map<std::string, std::string>{{"tag", "share"}}));
    // No move into the stage recorded the old folder as the one it copied:
    // it stays, and gives no access control list.
    EXPECT_EQ(FilesBelow("/volume1/docs"), (Files{{"old", "old"}}));
    EXPECT_TRUE(txmtest::SyslogContains("/volume1/docs is not the folder copied: it stays"));
    EXPECT_EQ(copytest::AclCalls(), std::vector<std::string>{});

    // One path (a decrypt): the data is put in place and stays.
    Staged("/volume2", "docs");
    ASSERT_EQ(TERVShareMove("/volume2/docs", "/volume2/docs", SHARE_MOVE_FROM_TMP, nullptr), 0);
    EXPECT_EQ(FilesBelow("/volume2/docs"), kShareFiles);

    // The database folder is root's alone, without an ACL copy.
    Staged("/volume2", "mysql");
    unlink(copytest::kAclLog);
    ASSERT_EQ(TERVShareMove("/volume1/@database/mysql", "/volume2/@database/mysql", SHARE_MOVE_FROM_TMP, nullptr), 0);
    EXPECT_EQ(ModeOf("/volume2/@database"), 0700u);
    EXPECT_EQ(ModeOf("/volume2/@database/mysql"), 0700u);
    EXPECT_EQ(FilesBelow("/volume2/@database/mysql"), kShareFiles);
    EXPECT_TRUE(copytest::AclCalls().empty());

    // Mode 4 takes the staging folder away.
    Staged("/volume2", "docs");
    ASSERT_EQ(TERVShareMove(nullptr, "/volume2/docs", SHARE_MOVE_TMP_REMOVE, nullptr), 0);
    EXPECT_FALSE(tlibc::ExistsNoFollow("/volume2/@tmp/docs"));

    // A user's link on the way to the new path, to root's private folder on
    // the same volume, leads the staged copy nowhere: it stays staged, and
    // root's folder gets nothing.
    txmtest::MakeDirs("/volume2/private", 0700);
    txmtest::MakeDirs("/volume2/share", 0777);
    ASSERT_EQ(symlink("/volume2/private", "/volume2/share/via"), 0);
    const std::string copy = Staged("/volume2", "docs");
    EXPECT_EQ(TERVShareMove("/volume2/share/via/docs", "/volume2/share/via/docs", SHARE_MOVE_FROM_TMP, nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_REMOVE_FAILED);
    EXPECT_EQ(FilesBelow(copy), kShareFiles);
    EXPECT_EQ(txmtest::SnapshotTree({"/volume2/private"}).size(), 1u);
}

TEST_F(ShareFolders, StagingCopyOutlivesTheFolderItReplaces)
{
    // The folder lives on a file system of its own, so the final rename out
    // of "@tmp" fails after the folder at the new path was removed.
    txmtest::MountTmpfs("/volume2/x", 1024);
    const std::string copy = Staged("/volume2", "docs");
    txmtest::WriteFile("/volume2/x/docs/old", "old");
    EXPECT_EQ(TERVShareMove("/volume2/x/docs", "/volume2/x/docs", SHARE_MOVE_FROM_TMP, nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_MOVE_FAILED);
    EXPECT_EQ(FilesBelow(copy), kShareFiles);
    EXPECT_TRUE(txmtest::SyslogContains(copy));
}

TEST_F(ShareFolders, UnknownModesDoNothing)
{
    ShareFolder("/volume1/docs");
    for (int mode : {0, 5, 6, 7, 9, -1}) {
        TLIBCErrSetCode(0x1234 & 0xFF00);
        EXPECT_EQ(TERVShareMove("/volume1/docs", "/volume2/docs", mode, nullptr), -1) << mode;
        EXPECT_EQ(TLIBCErrGet(), 0x1200) << mode;
    }
    EXPECT_EQ(FilesBelow("/volume1/docs"), kShareFiles);
    EXPECT_FALSE(tlibc::ExistsNoFollow("/volume2/docs"));
    EXPECT_FALSE(tlibc::ExistsNoFollow("/volume2/@tmp"));
}

// Moves to another volume look the target volume up. Internal volumes are
// found through the storage spaces; a USB volume through its mount, so the
// target here is an ext4 volume mounted at "/volumeUSB1".
class ShareMoves : public ShareFolders {
protected:
    void SetUp() override
    {
        ShareFolders::SetUp();
        ASSERT_TRUE(usb_.ok());
        ShareFolder("/volume1/docs");
    }

    eatest::Ext4Volume usb_{"/volumeUSB1"};
};

TEST_F(ShareMoves, ThroughStagingToAnotherVolume)
{
    // The tree copy always copies, with the ACLs.
    TERV_COPY_OPTS o{};
    o.blMove = 1;
    copytest::PlaceAclRecorder();
    ASSERT_EQ(TERVShareMove("/volume1/docs", "/volumeUSB1/docs", SHARE_MOVE_TO_TMP, &o), 0);
    EXPECT_EQ(FilesBelow("/volumeUSB1/@tmp/docs/docs"), kShareFiles);
    EXPECT_EQ(ModeOf("/volumeUSB1/@tmp"), 01777u);
    EXPECT_EQ(ModeOf("/volumeUSB1/@tmp/docs"), 0700u);
    EXPECT_EQ(FilesBelow("/volume1/docs"), kShareFiles);
    EXPECT_FALSE(tlibc::ExistsNoFollow("/volumeUSB1/docs"));
    // The tool gets every object as the copy holds it open, in the box.
    const std::vector<std::string> acl = copytest::AclCalls();
    EXPECT_EQ(std::set<std::string>(acl.begin(), acl.end()),
              (std::set<std::string>{"-copy fd:/volume1/docs/report.txt fd:/volumeUSB1/@tmp/docs/docs/report.txt",
                                     "-copy fd:/volume1/docs/sub/notes fd:/volumeUSB1/@tmp/docs/docs/sub/notes",
                                     "-copy fd:/volume1/docs/sub fd:/volumeUSB1/@tmp/docs/docs/sub",
                                     "-copy fd:/volume1/docs fd:/volumeUSB1/@tmp/docs/docs"}));
    EXPECT_EQ(acl.size(), 4u);

    ASSERT_EQ(TERVShareMove("/volume1/docs", "/volumeUSB1/docs", SHARE_MOVE_FROM_TMP, &o), 0);
    EXPECT_EQ(FilesBelow("/volumeUSB1/docs"), kShareFiles);
    EXPECT_FALSE(tlibc::ExistsNoFollow("/volume1/docs"));
    EXPECT_FALSE(tlibc::ExistsNoFollow("/volumeUSB1/@tmp/docs"));
    EXPECT_EQ(eatest::Values("/volumeUSB1/@eaDir/docs@TervEAStream"),
              (std::map<std::string, std::string>{{"tag", "share"}}));

    // Straight to the new path: the old folder is set aside and erased.
    ShareFolder("/volume1/pics");
    ASSERT_EQ(TERVShareMove("/volume1/pics", "/volumeUSB1/pics", SHARE_MOVE_DIRECT, nullptr), 0);
    EXPECT_EQ(FilesBelow("/volumeUSB1/pics"), kShareFiles);
    EXPECT_FALSE(tlibc::ExistsNoFollow("/volume1/pics"));
    EXPECT_TRUE(FilesBelow("/volume1/@tmp").empty());
}

TEST_F(ShareMoves, ViaStagingKeepsTheOnlyCopy)
{
    // The new path lies on a file system of its own: the final rename out
    // of "@tmp" fails.
    txmtest::MountTmpfs("/volumeUSB1/x", 1024);
    struct Case {
        const char *oldPath;
        bool stagingKept;
    };
    for (const Case &c : {Case{"/volume1/docs", false}, Case{"/volumeUSB1/x/docs", true}}) {
        SCOPED_TRACE(c.oldPath);
        if (!tlibc::ExistsNoFollow(c.oldPath)) ShareFolder(c.oldPath);
        EXPECT_EQ(TERVShareMove(c.oldPath, "/volumeUSB1/x/docs", SHARE_MOVE_VIA_TMP, nullptr), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_MOVE_FAILED);
        // Removed only while the old folder still holds the data.
        const Files kept = c.stagingKept ? kShareFiles : Files{};
        EXPECT_EQ(FilesBelow("/volumeUSB1/@tmp/docs/docs"), kept);
        if (!c.stagingKept) {
            EXPECT_EQ(FilesBelow(c.oldPath), kShareFiles);
        }
    }
}

TEST_F(ShareMoves, DamagedOrMissingTargetVolume)
{
    txmtest::MakeDirs("/volumeUSB2");
    ASSERT_EQ(mount("none", "/volumeUSB2", "tmpfs", MS_RDONLY, "size=1024k"), 0);
    struct Case {
        const char *newPath;
        int mode;
        int err;
        const char *log;
    };
    const Case cases[] = {
        {"/volumeUSB2/docs", SHARE_MOVE_TO_TMP, TLIBC_ERR_READ_ONLY_FS, "/volumeUSB2 is crashed"},
        {"/volumeUSB2/docs", SHARE_MOVE_DIRECT, TLIBC_ERR_READ_ONLY_FS, "/volumeUSB2 is crashed"},
        {"/volumeUSB3/docs", SHARE_MOVE_VIA_TMP, TLIBC_ERR_VOLUME_INFO, "Failed to get volume info = /volumeUSB3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.newPath) + " mode " + std::to_string(c.mode));
        txmtest::SyslogClear();
        EXPECT_EQ(TERVShareMove("/volume1/docs", c.newPath, c.mode, nullptr), -1);
        EXPECT_EQ(TLIBCErrGet(), c.err);
        EXPECT_TRUE(txmtest::SyslogContains(c.log));
        EXPECT_EQ(FilesBelow("/volume1/docs"), kShareFiles);
    }
    EXPECT_FALSE(tlibc::ExistsNoFollow("/volumeUSB2/@tmp"));
    EXPECT_FALSE(tlibc::ExistsNoFollow("/volumeUSB3/@tmp"));
}

// Another local user ("nobody") at the staging and set-aside names while
// root works. Root's own 0700 folder "/etc/rootdir" is what a planted link
// points at.
class StagingOfOthers : public ShareMoves {
protected:
    static constexpr uid_t kNobody = 65534;

    void SetUp() override
    {
        ShareMoves::SetUp();
        txmtest::WriteFile("/etc/rootdir/secret", "root's");
        ASSERT_EQ(chmod("/etc/rootdir", 0700), 0);
    }

    // Runs as nobody; the body's text comes back.
    static std::string AsNobody(const std::function<std::string()> &body)
    {
        return txmtest::RunAsUser(kNobody, kNobody, body);
    }

    // What nobody's calls gave: "ok" or the errno's name, one word each.
    static std::string Outcome(int rc) { return rc == 0 ? "ok " : std::string(strerrorname_np(errno)) + " "; }

    // Nobody's own folder at the path, holding a link "inner" to root's folder.
    static std::string PlantLinkFolder(const std::string &path, const std::string &inner)
    {
        return AsNobody([&] {
            std::string done = Outcome(mkdir(path.c_str(), 0777));
            return done + Outcome(symlink("/etc/rootdir", (path + "/" + inner).c_str()));
        });
    }

    // Root's private box of the name in "@tmp" ("<name>.XXXXXX"), or "".
    static std::string OwnBox(const std::string &tmp, const std::string &name)
    {
        for (const std::string &entry : SetAside(tmp, name + ".")) {
            struct stat st {};
            if (lstat((tmp + "/" + entry).c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 &&
                (st.st_mode & 07777) == 0700 && entry.size() == name.size() + 7) {
                return tmp + "/" + entry;
            }
        }
        return "";
    }

    // The entries of the folder that begin with the prefix.
    static std::vector<std::string> SetAside(const std::string &dir, const std::string &prefix)
    {
        std::vector<std::string> found;
        for (const auto &[path, what] : txmtest::SnapshotTree({dir})) {
            const std::string rest = path.substr(std::min(path.size(), dir.size() + 1));
            if (rest.rfind(prefix, 0) == 0 && rest.find('/') == std::string::npos) found.push_back(rest);
        }
        return found;
    }

    static void ExpectRootDirUntouched()
    {
        struct stat st {};
        ASSERT_EQ(lstat("/etc/rootdir", &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(FilesBelow("/etc/rootdir"), (Files{{"secret", "root's"}}));
    }
};

TEST_F(StagingOfOthers, NoUserTakesOrSwapsAStagedCopy)
{
    ASSERT_EQ(TERVShareMove("/volume1/docs", "/volumeUSB1/docs", SHARE_MOVE_TO_TMP, nullptr), 0);
    const std::string tried = AsNobody([] {
        std::string done = Outcome(rename("/volumeUSB1/@tmp/docs", "/volumeUSB1/@tmp/mine"));
        done += Outcome(rename("/volumeUSB1/@tmp/docs/docs", "/volumeUSB1/@tmp/mine"));
        done += Outcome(rmdir("/volumeUSB1/@tmp/docs"));
        done += Outcome(access("/volumeUSB1/@tmp/docs/docs/report.txt", R_OK));
        return done + Outcome(mkdir("/volumeUSB1/@tmp/docs/docs/planted", 0777));
    });
    EXPECT_EQ(tried, "EPERM EACCES EPERM EACCES EACCES ");
    ASSERT_EQ(TERVShareMove("/volume1/docs", "/volumeUSB1/docs", SHARE_MOVE_FROM_TMP, nullptr), 0);
    EXPECT_EQ(FilesBelow("/volumeUSB1/docs"), kShareFiles);
    EXPECT_EQ(ModeOf("/volumeUSB1/docs"), 0777u);
    EXPECT_FALSE(tlibc::ExistsNoFollow("/volumeUSB1/@tmp/docs"));
}

TEST_F(StagingOfOthers, AStagingNameTakenFirstIsPassedBy)
{
    // "@tmp" as an earlier move left it, and nobody's folder at the name.
    txmtest::MakeDirs("/volumeUSB1/@tmp");
    ASSERT_EQ(chmod("/volumeUSB1/@tmp", 01777), 0);
    ASSERT_EQ(PlantLinkFolder("/volumeUSB1/@tmp/docs", "docs"), "ok ok ");
    struct stat planted {};
    ASSERT_EQ(lstat("/volumeUSB1/@tmp/docs", &planted), 0);

    // Mode 1 stages beside it, and modes 2 and 4 find root's box again.
    ASSERT_EQ(TERVShareMove("/volume1/docs", "/volumeUSB1/docs", SHARE_MOVE_TO_TMP, nullptr), 0)
        << std::hex << TLIBCErrGet();
    const std::string box = OwnBox("/volumeUSB1/@tmp", "docs");
    ASSERT_FALSE(box.empty());
    EXPECT_EQ(FilesBelow(box + "/docs"), kShareFiles);
    ASSERT_EQ(TERVShareMove(nullptr, "/volumeUSB1/docs", SHARE_MOVE_TMP_REMOVE, nullptr), 0);
    EXPECT_FALSE(tlibc::ExistsNoFollow(box));
    for (int mode : {SHARE_MOVE_TO_TMP, SHARE_MOVE_FROM_TMP}) {
        ASSERT_EQ(TERVShareMove("/volume1/docs", "/volumeUSB1/docs", mode, nullptr), 0)
            << mode << std::hex << " " << TLIBCErrGet();
    }
    EXPECT_EQ(FilesBelow("/volumeUSB1/docs"), kShareFiles);
    EXPECT_EQ(ModeOf("/volumeUSB1/docs"), 0777u);
    EXPECT_TRUE(OwnBox("/volumeUSB1/@tmp", "docs").empty());
    struct stat after {};
    ASSERT_EQ(lstat("/volumeUSB1/@tmp/docs/docs", &after), 0);
    EXPECT_TRUE(S_ISLNK(after.st_mode));
    ASSERT_EQ(lstat("/volumeUSB1/@tmp/docs", &after), 0);
    EXPECT_EQ(after.st_ino, planted.st_ino);
    EXPECT_EQ(after.st_uid, kNobody);
    ExpectRootDirUntouched();
}

TEST_F(StagingOfOthers, AnotherUsersTmpIsSetAside)
{
    // "@tmp" at the volume's top is nobody's folder, or a link to root's.
    size_t round = 0;
    for (const char *kind : {"folder", "link"}) {
        SCOPED_TRACE(kind);
        txmtest::RemoveAll("/volumeUSB1/@tmp");
        txmtest::RemoveAll("/volumeUSB1/docs");
        if (!tlibc::ExistsNoFollow("/volume1/docs")) ShareFolder("/volume1/docs");
        if (std::string(kind) == "link") {
            ASSERT_EQ(symlink("/etc/rootdir", "/volumeUSB1/@tmp"), 0);
        } else {
            txmtest::MakeDirs("/volumeUSB1/@tmp", 0777);
            ASSERT_EQ(chown("/volumeUSB1/@tmp", kNobody, kNobody), 0);
        }
        ASSERT_EQ(TERVShareMove("/volume1/docs", "/volumeUSB1/docs", SHARE_MOVE_VIA_TMP, nullptr), 0)
            << std::hex << TLIBCErrGet();
        EXPECT_EQ(FilesBelow("/volumeUSB1/docs"), kShareFiles);
        struct stat st {};
        ASSERT_EQ(lstat("/volumeUSB1/@tmp", &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 01777u);
        EXPECT_EQ(SetAside("/volumeUSB1", "@tmp.foreign.").size(), ++round);
        ExpectRootDirUntouched();
    }
}

TEST_F(StagingOfOthers, ALostStageFailsTheMoveAndKeepsTheSource)
{
    // Root's staged copy is gone (the window of a change) and nobody's
    // entry took its name: a link to root's folder, or nobody's folder with
    // such a link or with data of its own.
    struct Case {
        const char *what;
        std::function<std::string()> plant;
    };
    const Case cases[] = {
        {"link", [] { return Outcome(symlink("/etc/rootdir", "/volumeUSB1/@tmp/docs")); }},
        {"folder with a link", [] { return PlantLinkFolder("/volumeUSB1/@tmp/docs", "docs"); }},
        {"folder with data",
         [] {
             return AsNobody([] {
                 std::string done = Outcome(mkdir("/volumeUSB1/@tmp/docs", 0700));
                 return done + Outcome(mkdir("/volumeUSB1/@tmp/docs/docs", 0777));
             });
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(TERVShareMove("/volume1/docs", "/volumeUSB1/docs", SHARE_MOVE_TO_TMP, nullptr), 0);
        txmtest::RemoveAll("/volumeUSB1/@tmp/docs");
        const std::string planted = c.plant();
        ASSERT_EQ(planted.find_first_not_of("ok "), std::string::npos) << planted;
        struct stat before {};
        ASSERT_EQ(lstat("/volumeUSB1/@tmp/docs", &before), 0);

        EXPECT_EQ(TERVShareMove("/volume1/docs", "/volumeUSB1/docs", SHARE_MOVE_FROM_TMP, nullptr), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_MOVE_FAILED);
        EXPECT_EQ(FilesBelow("/volume1/docs"), kShareFiles);
        EXPECT_FALSE(tlibc::ExistsNoFollow("/volumeUSB1/docs"));
        ExpectRootDirUntouched();
        // Nobody's entry is left as it was, and so by mode 4.
        EXPECT_EQ(TERVShareMove(nullptr, "/volumeUSB1/docs", SHARE_MOVE_TMP_REMOVE, nullptr), 0);
        struct stat after {};
        ASSERT_EQ(lstat("/volumeUSB1/@tmp/docs", &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        txmtest::RemoveAll("/volumeUSB1/@tmp/docs");
    }
}

TEST_F(StagingOfOthers, ASetAsideFolderIsOutOfEveryUsersReach)
{
    txmtest::FixedClock clock(1700000200);
    // Nobody guessed the set-aside name and made it first.
    txmtest::MakeDirs("/volume1/@tmp");
    ASSERT_EQ(chmod("/volume1/@tmp", 01777), 0);
    ASSERT_EQ(PlantLinkFolder("/volume1/@tmp/docs.1700000200", "docs"), "ok ok ");
    char aside[4096] = {};
    ASSERT_EQ(TERVShareMove2Tmp("/volume1/docs", aside, sizeof aside), 0);
    const std::string box = aside;
    EXPECT_EQ(box.rfind("/volume1/@tmp/docs.1700000200.", 0), 0u) << box;
    EXPECT_EQ(FilesBelow(box + "/docs"), kShareFiles);
    // Nobody's folder is left as it was.
    struct stat planted {};
    ASSERT_EQ(lstat("/volume1/@tmp/docs.1700000200/docs", &planted), 0);
    EXPECT_TRUE(S_ISLNK(planted.st_mode));
    ExpectRootDirUntouched();

    const std::string tried = AsNobody([&] {
        std::string done = Outcome(rename(box.c_str(), "/volume1/@tmp/mine"));
        done += Outcome(rename((box + "/docs").c_str(), "/volume1/@tmp/mine"));
        return done + Outcome(access((box + "/docs/report.txt").c_str(), R_OK));
    });
    EXPECT_EQ(tried, "EPERM EACCES EACCES ");
    EXPECT_EQ(FilesBelow(box + "/docs"), kShareFiles);
}

// Nobody writes the share folder and its subfolder; root's own files lie
// beside the share on its volume.
class ShareMovePlants : public ShareMoves {
protected:
    static constexpr uid_t kNobody = copytest::kNobody;

    static void UsersShare()
    {
        txmtest::RemoveAll("/volume1/docs");
        for (const auto &[name, content] : kShareFiles) txmtest::WriteFile("/volume1/docs/" + name, content);
        ASSERT_EQ(chmod("/volume1/docs", 0777), 0);
        ASSERT_EQ(chmod("/volume1/docs/sub", 0777), 0);
    }

    static void ClearTarget()
    {
        txmtest::RemoveAll("/volumeUSB1/docs");
        txmtest::RemoveAll("/volumeUSB1/@tmp");
        txmtest::RemoveAll("/volume1/@tmp");
    }

    copytest::RootSentinels root_{"/volume1/@root"};
};

TEST_F(ShareMovePlants, WhatAUserPlantsInTheShareStaysBehind)
{
    for (const copytest::Plant &plant : copytest::Plants()) {
        for (int mode : {SHARE_MOVE_VIA_TMP, SHARE_MOVE_DIRECT}) {
            const std::string row = std::string(plant.what) + ", mode " + std::to_string(mode);
            SCOPED_TRACE(row);
            UsersShare();
            ClearTarget();
            copytest::PlantAt(plant, root_, "/volume1/docs/sub/p");
            TERV_COPY_OPTS o{};
            o.defaultUid = o.defaultGid = kNobody;
            ASSERT_EQ(TERVShareMove("/volume1/docs", "/volumeUSB1/docs", mode, &o), 0);
            Files want = kShareFiles;
            // A second name is a file of the share like any other.
            if (plant.regular) want["sub/p"] = txmtest::ReadFile(root_.Secret());
            EXPECT_EQ(FilesBelow("/volumeUSB1/docs"), want);
            if (!plant.regular) root_.ExpectNoneOfTheirBytesBelow("/volumeUSB1", row);
            root_.ExpectUntouched(row);
        }
    }
}

// The share's volume is every user's to write: nobody exchanges the share's
// folder with a folder of his own after root has copied it (between mode 1
// and mode 2, or during the copy of modes 3 and 8). Root's data arrives
// whole, and neither his folder at the old name nor root's under his name
// is removed or set aside: only the folder copied would be.
TEST_F(ShareMovePlants, OnlyTheFolderCopiedIsRemovedOrSetAside)
{
    static bool exchanged;
    auto exchange = [] {
        exchanged = renameat2(AT_FDCWD, "/volume1/docs", AT_FDCWD, "/volume1/mine", RENAME_EXCHANGE) == 0;
    };
    for (int mode : {SHARE_MOVE_TO_TMP, SHARE_MOVE_VIA_TMP, SHARE_MOVE_DIRECT}) {
        const std::string row = "mode " + std::to_string(mode);
        SCOPED_TRACE(row);
        UsersShare();
        ClearTarget();
        txmtest::RemoveAll("/volume1/mine");
        txmtest::WriteFile("/volume1/mine/his", "his");
        ASSERT_EQ(lchown("/volume1/mine", kNobody, kNobody), 0);
        txmtest::SyslogClear();
        exchanged = false;
        static void (*act)();
        act = exchange;
        TERV_COPY_OPTS o{};
        o.pfnCancel = [] {
            if (!exchanged) act();
            return 0;
        };
        if (mode == SHARE_MOVE_TO_TMP) {
            ASSERT_EQ(TERVShareMove("/volume1/docs", "/volumeUSB1/docs", SHARE_MOVE_TO_TMP, nullptr), 0);
            exchange();
            EXPECT_EQ(TERVShareMove("/volume1/docs", "/volumeUSB1/docs", SHARE_MOVE_FROM_TMP, nullptr), 0);
        } else {
            EXPECT_EQ(TERVShareMove("/volume1/docs", "/volumeUSB1/docs", mode, &o), 0);
        }
        ASSERT_TRUE(exchanged);
        EXPECT_EQ(FilesBelow("/volumeUSB1/docs"), kShareFiles);
        EXPECT_EQ(FilesBelow("/volume1/docs"), (Files{{"his", "his"}}));
        EXPECT_EQ(FilesBelow("/volume1/mine"), kShareFiles);
        EXPECT_TRUE(txmtest::SyslogContains(mode == SHARE_MOVE_DIRECT ? "Move /volume1/docs to @tmp failed"
                                                                       : "/volume1/docs is not the folder copied"));
        root_.ExpectUntouched(row);
    }
}

// Nobody exchanges his folders "sub0" to "sub3" with his links to root's
// folder by RENAME_EXCHANGE, again and again, while root moves the share.
TEST_F(ShareMovePlants, FoldersSwappedForLinksByARacingUser)
{
    int swapped = 0;
    copytest::ForRounds(100, 4.0, [&](int i) {
        const int mode = i % 2 ? SHARE_MOVE_DIRECT : SHARE_MOVE_VIA_TMP;
        const std::string row = "mode " + std::to_string(mode) + ", round " + std::to_string(i);
        UsersShare();
        copytest::Swapper::Pairs pairs;
        for (int k = 0; k < 4; ++k) {
            const std::string sub = "/volume1/docs/sub" + std::to_string(k);
            txmtest::WriteFile(sub + "/notes", "notes");
            ASSERT_EQ(chmod(sub.c_str(), 0777), 0);
            ASSERT_EQ(symlink(root_.Folder().c_str(), (sub + ".other").c_str()), 0);
            ASSERT_EQ(lchown((sub + ".other").c_str(), kNobody, kNobody), 0);
            pairs.emplace_back(sub, sub + ".other");
        }
        ASSERT_EQ(chmod("/volume1/docs", 0777), 0);
        {
            copytest::Swapper swapper(pairs);
            // The first round races for sure; the rest as they come.
            if (i == 0) {
                ASSERT_TRUE(swapper.WaitFirst());
            }
            TERV_COPY_OPTS o{};
            o.defaultUid = o.defaultGid = kNobody;
            TERVShareMove("/volume1/docs", "/volumeUSB1/docs", mode, &o);
            swapped += swapper.Swapped();
        }
        root_.ExpectNoneOfTheirBytesBelow("/volumeUSB1", row);
        root_.ExpectUntouched(row);
        ClearTarget();
    });
    EXPECT_GT(swapped, 0);
}

// Internal volumes are found through the storage spaces: "/volume1" on a
// RAID 1 and "/volume2" on a RAID 5 (both the ext4 volumes of the fixture),
// "/volume3" mounted read-only.
// The top of a USB volume is every user's: a link one of them put at a
// folder's name is neither set aside nor replaced, and one swapped in for
// the folder just made gets no mode onto root's folder it names.
TEST_F(StagingOfOthers, ALinkAtAFoldersNameIsNotFollowed)
{
    ASSERT_EQ(chmod("/volume1", 0777), 0);
    ASSERT_EQ(AsNobody([] { return Outcome(symlink("/etc/rootdir", "/volume1/web")); }), "ok ");
    char aside[4096] = {};
    EXPECT_EQ(TERVShareMove2Tmp("/volume1/web", aside, sizeof aside), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_MOVE_FAILED);
    struct stat st {};
    EXPECT_TRUE(lstat("/volume1/web", &st) == 0 && S_ISLNK(st.st_mode));
    // The link in the way goes, and root's own folder takes the name.
    EXPECT_EQ(TERVShareSetDestFolder("/volume1/web", 0, 0777), 0);
    EXPECT_TRUE(lstat("/volume1/web", &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 07777) == 0777);
    ExpectRootDirUntouched();

    // Nobody keeps exchanging a name with his link beside it; a folder of
    // root's left at the link's name goes out of his way.
    {
        txmtest::OtherUser swapper(kNobody, kNobody, txmtest::OtherUser::Rounds{[i = 0u]() mutable {
            struct stat l {}, d {};
            if (lstat("/volume1/link", &l) != 0) {
                symlink("/etc/rootdir", "/volume1/link");
            } else if (!S_ISLNK(l.st_mode) && lstat("/volume1/dest", &d) != 0) {
                rename("/volume1/link", ("/volume1/junk" + std::to_string(i)).c_str());
            }
            renameat2(AT_FDCWD, "/volume1/dest", AT_FDCWD, "/volume1/link", RENAME_EXCHANGE);
            ++i;
            return true;
        }});
        for (int round = 0; round < 300 && ModeOf("/etc/rootdir") == 0700; ++round) {
            TERVShareSetDestFolder("/volume1/dest", 0, 0777);
        }
    }
    ExpectRootDirUntouched();
}

class InternalShareMoves : public ShareFolders {
protected:
    void SetUp() override
    {
        ShareFolders::SetUp();
        machine_.AddRaidVolume({.array = {.md = 2}, .path = "/volume1", .mounted = false});
        machine_.AddRaidVolume(
            {.array = {.md = 3, .kernelLevel = 5, .members = {"sdc3", "sdd3", "sde3"}}, .path = "/volume2", .mounted = false});
        machine_.AddRaidVolume({.array = {.md = 4, .members = {"sdf3", "sdg3"}}, .path = "/volume3", .readOnly = true});
        machine_.Write();
        ShareFolder("/volume1/docs");
    }
    txmtest::InternalVolumes machine_;
};

TEST_F(InternalShareMoves, ToAnotherInternalVolume)
{
    ASSERT_EQ(TERVShareMove("/volume1/docs", "/volume2/docs", SHARE_MOVE_DIRECT, nullptr), 0);
    EXPECT_EQ(FilesBelow("/volume2/docs"), kShareFiles);
    EXPECT_FALSE(tlibc::ExistsNoFollow("/volume1/docs"));
    EXPECT_EQ(eatest::Values("/volume2/@eaDir/docs@TervEAStream"),
              (std::map<std::string, std::string>{{"tag", "share"}}));

    // A read-only volume takes nothing; one the spaces lack is unknown.
    ShareFolder("/volume1/pics");
    for (int mode : {SHARE_MOVE_TO_TMP, SHARE_MOVE_DIRECT}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(TERVShareMove("/volume1/pics", "/volume3/pics", mode, nullptr), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_READ_ONLY_FS);
    }
    EXPECT_EQ(TERVShareMove("/volume1/pics", "/volume5/pics", SHARE_MOVE_VIA_TMP, nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_VOLUME_INFO);
    EXPECT_EQ(FilesBelow("/volume1/pics"), kShareFiles);
}

}  // namespace
