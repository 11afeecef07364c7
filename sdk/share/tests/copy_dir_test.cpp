// Folder trees copied and moved entry by entry, and share folders copied to
// another volume through its "@tmp".
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "copy_test_util.h"
#include "ea_test_util.h"
#include "smb_attr_stand_in.h"
#include "terv_copy.h"
#include "terv_fs_info.h"
#include "terv_share.h"
#include "tlibc_err.h"
#include "tlibc_file_stat.h"
#include "tlibc_raii.h"
#include "txm_stand_in.h"
#include "txm_test.h"

namespace {

using Files = std::map<std::string, std::string>;

constexpr uid_t kNobody = 65534;

struct Seen {
    std::vector<uint64_t> progress;
    std::vector<std::pair<std::string, int>> errors;
    bool cancel = false;
};
Seen gSeen;

TERV_COPY_OPTS Opts(int conflictMode = TERV_COPY_CONFLICT_SKIP)
{
    TERV_COPY_OPTS o{};
    o.conflictMode = conflictMode;
    o.pfnProgress = [](uint64_t step, uint64_t) { gSeen.progress.push_back(step); };
    o.pfnError = [](const char *path, int code) { gSeen.errors.emplace_back(path, code); };
    o.pfnCancel = []() { return gSeen.cancel ? 1 : 0; };
    return o;
}

// Every entry below the root, by its path from the root.
std::set<std::string> Entries(const std::string &root)
{
    std::set<std::string> names;
    for (const auto &[path, what] : txmtest::SnapshotTree({root})) {
        if (path != root) names.insert(path.substr(root.size() + 1));
    }
    return names;
}

// Files below the root by their path from the root.
Files FilesBelow(const std::string &root)
{
    Files files;
    for (const auto &[path, content] : txmtest::ReadFiles({root})) files[path.substr(root.size() + 1)] = content;
    return files;
}

class CopyDir : public copytest::TwoVolumesTest {
protected:
    void SetUp() override
    {
        TwoVolumesTest::SetUp();
        gSeen = Seen{};
        txmtest::MakeDirs("/volume2/d");
    }

    // A folder with a file, a subfolder, and what never travels as an
    // entry: metadata folders, a companion, a link and a pipe.
    static void Tree(const std::string &root)
    {
        txmtest::WriteFile(root + "/f", "file f");
        txmtest::WriteFile(root + "/sub/g", "file g");
        ASSERT_TRUE(eatest::WriteValues((root + "/@eaDir/f@TervEAStream").c_str(), {{"tag", "blue"}}));
        txmtest::WriteFile(root + "/@tmp/leftover", "staging");
        txmtest::WriteFile(root + "/._f", "companion");
        ASSERT_EQ(symlink("/tmp/outside", (root + "/link").c_str()), 0);
        ASSERT_EQ(mkfifo((root + "/pipe").c_str(), 0644), 0);
    }

};

TEST_F(CopyDir, OnlyFilesAndFoldersTravelAndFoldersKeepTheirAttributes)
{
    txmtest::MakeDirs("/tmp/outside");
    Tree("/volume1/tree");
    ASSERT_EQ(chmod("/volume1/tree", 0750), 0);
    ASSERT_EQ(smb_stand_in::PathCmd("/volume1/tree", terv_share::SMB_ATTR_SET_HIDDEN), 0);
    const TERV_TIMESPEC times[3] = {{1600000001, 0}, {1600000002, 5}, {1500000003, 7}};
    ASSERT_EQ(TLIBCFileUTime("/volume1/tree", 1 | 2, times), 0);

    ASSERT_EQ(TERVCopyFileCopyDirectory("/volume1/tree", "/volume2/d/tree", nullptr), 0);
    EXPECT_EQ(Entries("/volume2/d/tree"), (std::set<std::string>{"f", "sub", "sub/g", "@eaDir", "@eaDir/f@TervEAStream"}));
    EXPECT_EQ(eatest::Values("/volume2/d/tree/@eaDir/f@TervEAStream"), (std::map<std::string, std::string>{{"tag", "blue"}}));
    TERV_STAT st{};
    ASSERT_EQ(TLIBCFileStat("/volume2/d/tree", 1 | 2 | 8, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    EXPECT_EQ(st.st_uid, 1024u);
    EXPECT_EQ(st.st_gid, 100u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1600000002);
    EXPECT_EQ(st.st_mtim.tv_nsec, 5);
    EXPECT_EQ(st.st_crtim.tv_sec, 1500000003);
    EXPECT_EQ(st.st_smb_attr & TERVST_SMB_HIDDEN, static_cast<uint32_t>(TERVST_SMB_HIDDEN));

    // With the option the source folder's archive bit is cleared; the
    // files in it keep theirs.
    ASSERT_EQ(smb_stand_in::PathCmd("/volume1/tree", terv_share::SMB_ATTR_SET_ARCHIVE), 0);
    ASSERT_EQ(smb_stand_in::PathCmd("/volume1/tree/f", terv_share::SMB_ATTR_SET_ARCHIVE), 0);
    TERV_COPY_OPTS o = Opts();
    o.blCleanArchiveBit = 1;
    ASSERT_EQ(TERVCopyFileCopyDirectory("/volume1/tree", "/volume2/d/again", &o), 0);
    EXPECT_EQ(smb_stand_in::Bits("/volume1/tree") & TERVST_SMB_ARCHIVE, 0u);
    EXPECT_EQ(smb_stand_in::Bits("/volume1/tree/f") & TERVST_SMB_ARCHIVE, static_cast<uint32_t>(TERVST_SMB_ARCHIVE));
}

TEST_F(CopyDir, DestinationThatIsNoFolder)
{
    // A link that a share user put where the folder goes is not a folder.
    txmtest::MakeDirs("/tmp/elsewhere");
    ASSERT_EQ(symlink("/tmp/elsewhere", "/volume2/d/link"), 0);
    txmtest::WriteFile("/volume2/d/file", "");
    txmtest::WriteFile("/volume1/tree/f", "data");
    for (const std::string dst : {"/volume2/d/link", "/volume2/d/file"}) {
        SCOPED_TRACE(dst);
        gSeen = Seen{};
        TERV_COPY_OPTS o = Opts(TERV_COPY_CONFLICT_REPLACE);
        EXPECT_EQ(TERVCopyFileCopyDirectory("/volume1/tree", dst.c_str(), &o), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_NOT_DIRECTORY);
        EXPECT_EQ(gSeen.errors, (std::vector<std::pair<std::string, int>>{{dst, TLIBC_ERR_NOT_DIRECTORY}}));
    }
    EXPECT_TRUE(Entries("/tmp/elsewhere").empty());
}

TEST_F(CopyDir, MovesRenameOnOneVolumeAndEmptyTheSourceAcross)
{
    txmtest::WriteFile("/volume1/a/f", "12345");
    txmtest::WriteFile("/volume1/a/s/g", "123");
    TERV_COPY_OPTS o = Opts();
    o.blMove = 1;
    ASSERT_EQ(TERVCopyFileCopyDirectory("/volume1/a", "/volume1/b", &o), 0);
    EXPECT_FALSE(tlibc::ExistsNoFollow("/volume1/a"));
    EXPECT_EQ(gSeen.progress, std::vector<uint64_t>{8});

    ASSERT_TRUE(eatest::WriteValues("/volume1/b/@eaDir/f@TervEAStream", {{"tag", "red"}}));
    ASSERT_EQ(TERVCopyFileCopyDirectory("/volume1/b", "/volume2/d/b", &o), 0);
    EXPECT_FALSE(tlibc::ExistsNoFollow("/volume1/b"));
    EXPECT_EQ(FilesBelow("/volume2/d/b").count("f"), 1u);
    EXPECT_EQ(txmtest::ReadFile("/volume2/d/b/s/g"), "123");
    EXPECT_EQ(eatest::Values("/volume2/d/b/@eaDir/f@TervEAStream"), (std::map<std::string, std::string>{{"tag", "red"}}));

    // Into an existing folder without replacing: merged, the source stays.
    txmtest::WriteFile("/volume1/c/h", "h");
    txmtest::MakeDirs("/volume2/d/c");
    ASSERT_EQ(TERVCopyFileCopyDirectory("/volume1/c", "/volume2/d/c", &o), 0);
    EXPECT_EQ(txmtest::ReadFile("/volume2/d/c/h"), "h");
    EXPECT_TRUE(tlibc::ExistsNoFollow("/volume1/c"));

    // What could not move keeps the source folder and its metadata.
    txmtest::WriteFile("/volume1/e/f", "f");
    ASSERT_TRUE(eatest::WriteValues("/volume1/e/@eaDir/f@TervEAStream", {{"tag", "red"}}));
    ASSERT_EQ(symlink("/tmp", "/volume1/e/link"), 0);
    ASSERT_EQ(TERVCopyFileCopyDirectory("/volume1/e", "/volume2/d/e", &o), 0);
    EXPECT_TRUE(tlibc::ExistsNoFollow("/volume1/e/link"));
    EXPECT_TRUE(tlibc::ExistsNoFollow("/volume1/e/@eaDir"));
}

TEST_F(CopyDir, FatNamesEntryFailuresAndCancel)
{
    // A FAT destination is told by its type: this kernel mounts no vfat.
    txmtest::WriteFile("/volume1/a?b/c:d", "data");
    ASSERT_EQ(CopyDirWithFSType("/volume1/a?b", "/volume2/d/a?b", nullptr, 2, 1, 0), 0);
    EXPECT_EQ(txmtest::ReadFile("/volume2/d/a-b/c-d"), "data");
    struct stat st;
    ASSERT_EQ(stat("/volume2/d/a-b", &st), 0);
    EXPECT_EQ(st.st_uid, 0u);  // no owner on FAT

    // An entry that fails: passed over, or the end of the copy.
    txmtest::WriteFile("/volume1/t/a", "a");
    txmtest::WriteFile("/volume1/t/b", "b");
    for (int stop : {0, 1}) {
        SCOPED_TRACE(stop);
        txmtest::RemoveAll("/volume2/d/t");
        txmtest::WriteFile("/volume2/d/t/a", "mine");
        txmtest::WriteFile("/volume2/d/t/b", "mine");
        gSeen = Seen{};
        TERV_COPY_OPTS o = Opts(TERV_COPY_CONFLICT_FAIL);
        o.blStopOnError = stop;
        EXPECT_EQ(TERVCopyFileCopyDirectory("/volume1/t", "/volume2/d/t", &o), stop ? -1 : 0);
        EXPECT_EQ(gSeen.errors.size(), stop ? 1u : 2u);
        for (const auto &[path, code] : gSeen.errors) EXPECT_EQ(code, TLIBC_ERR_DEST_EXISTS) << path;
    }

    // A cancel stops the walk; a move leaves the source and says so.
    gSeen = Seen{};
    gSeen.cancel = true;
    TERV_COPY_OPTS o = Opts();
    o.blMove = 1;
    ASSERT_EQ(TERVCopyFileCopyDirectory("/volume1/t", "/volume2/d/u", &o), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_CANCELLED);
    EXPECT_TRUE(Entries("/volume2/d/u").empty());
    EXPECT_EQ(FilesBelow("/volume1/t"), (Files{{"a", "a"}, {"b", "b"}}));
}

TEST_F(CopyDir, ToExternalReplacesTheDestinationOnlyWhole)
{
    txmtest::WriteFile("/volume1/docs/f", "new");
    txmtest::WriteFile("/volume2/d/docs/old", "old");
    txmtest::WriteFile("/volume2/d/@tmp/docs/partial", "partial");
    ASSERT_EQ(TERVCopyDirToExternal("/volume1/docs", "/volume2/d/docs", 1, nullptr), 0);
    EXPECT_EQ(FilesBelow("/volume2/d/docs"), (Files{{"f", "new"}}));
    EXPECT_TRUE(Entries("/volume2/d/@tmp").empty());
    EXPECT_TRUE(tlibc::ExistsNoFollow("/volume1/docs/f"));

    // The source goes only once the destination is in place: a mount there
    // keeps the old one from going.
    txmtest::MountTmpfs("/volume2/d/docs", 1024);
    EXPECT_EQ(TERVCopyDirToExternal("/volume1/docs", "/volume2/d/docs", 0, nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_REMOVE_FAILED);
    EXPECT_EQ(FilesBelow("/volume1/docs"), (Files{{"f", "new"}}));
    EXPECT_TRUE(Entries("/volume2/d/@tmp").empty());
}

TEST_F(CopyDir, ToExternalStagesInAFolderNoOtherUserReaches)
{
    // Nobody made the staging name first, with a link to root's folder in it.
    txmtest::WriteFile("/etc/rootdir/secret", "root's");
    ASSERT_EQ(chmod("/etc/rootdir", 0700), 0);
    txmtest::MakeDirs("/volume2/d/@tmp");
    ASSERT_EQ(chmod("/volume2/d/@tmp", 0777), 0);
    const std::string planted = txmtest::RunAsUser(kNobody, kNobody, [] {
        const bool ok = mkdir("/volume2/d/@tmp/docs", 0777) == 0 && symlink("/etc/rootdir", "/volume2/d/@tmp/docs/docs") == 0;
        return std::string(ok ? "planted" : strerror(errno));
    });
    ASSERT_EQ(planted, "planted");
    txmtest::WriteFile("/volume1/docs/f", "new");
    ASSERT_EQ(TERVCopyDirToExternal("/volume1/docs", "/volume2/d/docs", 1, nullptr), 0) << std::hex << TLIBCErrGet();
    EXPECT_EQ(FilesBelow("/volume2/d/docs"), (Files{{"f", "new"}}));
    EXPECT_EQ(FilesBelow("/etc/rootdir"), (Files{{"secret", "root's"}}));
    struct stat st {};
    ASSERT_EQ(lstat("/etc/rootdir", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(lstat("/volume2/d/@tmp", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 01777u);
    // Nobody's folder is his and stays; root staged beside it.
    EXPECT_EQ(Entries("/volume2/d/@tmp"), (std::set<std::string>{"docs", "docs/docs"}));
    ASSERT_EQ(lstat("/volume2/d/@tmp/docs", &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
}

// Nobody may rename in the destination's parent (a share folder of mode
// 0777): he watches root's "@tmp" and, once root's box appears in it,
// exchanges "@tmp" for a tree of his own that holds the box's path.
TEST_F(CopyDir, ToExternalCopiesBeneathTheBoxWhateverRenamesItsFolder)
{
    txmtest::MakeDirs("/volume1/svc");
    for (int i = 0; i < 200; ++i) txmtest::WriteFile("/volume1/svc/file" + std::to_string(i), "root's data");
    ASSERT_EQ(chmod("/volume1/svc", 0700), 0);
    txmtest::MakeDirs("/volume2/d/@tmp");
    ASSERT_EQ(chmod("/volume2/d", 0777), 0);
    ASSERT_EQ(chmod("/volume2/d/@tmp", 01777), 0);

    txmtest::OtherUser racer(kNobody, kNobody, [] {
        if (mkdir("/volume2/d/mine", 0777) != 0) return std::string("mkdir: ") + strerror(errno);
        const int in = inotify_init1(IN_CLOEXEC);
        if (in < 0 || inotify_add_watch(in, "/volume2/d/@tmp", IN_CREATE) < 0) return std::string("inotify");
        txmtest::WriteFile("/volume2/d/ready", "");
        struct pollfd p = {in, POLLIN, 0};
        alignas(struct inotify_event) char event[sizeof(struct inotify_event) + NAME_MAX + 1];
        if (poll(&p, 1, 60000) != 1 || read(in, event, sizeof event) <= 0) return std::string("no box seen");
        // His tree holds the box's path and the copy's folder, ready to be written.
        const std::string box = "/volume2/d/mine/" + std::string(reinterpret_cast<inotify_event *>(event)->name);
        if (mkdir(box.c_str(), 0777) != 0 || mkdir((box + "/svc").c_str(), 0777) != 0) return std::string("tree");
        if (renameat2(AT_FDCWD, "/volume2/d/@tmp", AT_FDCWD, "/volume2/d/mine", RENAME_EXCHANGE) != 0) {
            return std::string("exchange: ") + strerror(errno);
        }
        return std::string("swapped");
    });
    EXPECT_TRUE(txmtest::WaitUntil([] { return tlibc::ExistsNoFollow("/volume2/d/ready"); }));
    const int rc = TERVCopyDirToExternal("/volume1/svc", "/volume2/d/svc", 1, nullptr);
    const int err = TLIBCErrGet();
    const std::string swapped = racer.Wait();
    ASSERT_EQ(swapped, "swapped");

    // "@tmp" is now nobody's tree: not one copied file reached it.
    struct stat st {};
    ASSERT_EQ(lstat("/volume2/d/@tmp", &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_TRUE(FilesBelow("/volume2/d/@tmp").empty());
    if (rc == 0) {
        EXPECT_EQ(FilesBelow("/volume2/d/svc").size(), 200u);
    } else {
        EXPECT_EQ(err, TLIBC_ERR_MOVE_FAILED);
    }
    // Root's own "@tmp", where nobody moved it, keeps no box.
    EXPECT_TRUE(Entries("/volume2/d/mine").empty());
}

// Nobody writes the share folder "/volume1/tree" and the folders below it;
// root's own files lie beside it on the same volume.
class CopyDirPlants : public CopyDir {
protected:
    void SetUp() override
    {
        CopyDir::SetUp();
        ASSERT_EQ(chmod("/volume2/d", 0777), 0);
    }

    // A share folder with a file, a subfolder of nobody's with two files
    // named as root's are, and whatever a row plants.
    static void UsersTree(const std::string &root)
    {
        txmtest::WriteFile(root + "/f", "file f");
        txmtest::WriteFile(root + "/sub/a", "nobody's a");
        txmtest::WriteFile(root + "/sub/b", "nobody's b");
        for (const std::string &path : {root, root + "/f", root + "/sub", root + "/sub/a", root + "/sub/b"}) {
            ASSERT_EQ(lchown(path.c_str(), kNobody, kNobody), 0);
        }
        ASSERT_EQ(chmod(root.c_str(), 0777), 0);
        ASSERT_EQ(chmod((root + "/sub").c_str(), 0777), 0);
    }

    static TERV_COPY_OPTS AsNobody(int move)
    {
        TERV_COPY_OPTS o = Opts();
        o.blMove = move;
        o.defaultUid = kNobody;
        o.defaultGid = kNobody;
        return o;
    }

    copytest::RootSentinels root_{"/volume1/@root"};
};

TEST_F(CopyDirPlants, WhatAUserPlantsInTheTreeIsNeitherCopiedNorFollowed)
{
    for (const copytest::Plant &plant : copytest::Plants()) {
        for (int move : {0, 1}) {
            const std::string row = std::string(plant.what) + (move ? ", moved" : ", copied");
            SCOPED_TRACE(row);
            txmtest::RemoveAll("/volume1/tree");
            txmtest::RemoveAll("/volume2/d/tree");
            UsersTree("/volume1/tree");
            copytest::PlantAt(plant, root_, "/volume1/tree/sub/p");
            gSeen = Seen{};
            TERV_COPY_OPTS o = AsNobody(move);
            // Not even as the tree's top.
            EXPECT_EQ(TERVCopyFileCopyDirectory("/volume1/tree/sub/p", "/volume2/d/p", &o), -1);
            EXPECT_FALSE(tlibc::ExistsNoFollow("/volume2/d/p"));
            gSeen = Seen{};
            ASSERT_EQ(TERVCopyFileCopyDirectory("/volume1/tree", "/volume2/d/tree", &o), 0);
            EXPECT_TRUE(gSeen.errors.empty());

            Files want = {{"f", "file f"}, {"sub/a", "nobody's a"}, {"sub/b", "nobody's b"}};
            // A second name is a file of the share like any other.
            if (plant.regular) want["sub/p"] = txmtest::ReadFile(root_.Secret());
            EXPECT_EQ(FilesBelow("/volume2/d/tree"), want);
            std::set<std::string> entries = {"f", "sub", "sub/a", "sub/b"};
            if (plant.regular) entries.insert("sub/p");
            EXPECT_EQ(Entries("/volume2/d/tree"), entries);
            // A move leaves what it passed over, with the folders it is in.
            if (move) {
                const std::set<std::string> left = plant.regular ? std::set<std::string>() : std::set<std::string>{"sub", "sub/p"};
                EXPECT_EQ(Entries("/volume1/tree"), left);
            }
            root_.ExpectUntouched(row);
        }
    }
}

// While root copies the first file of "sub", nobody renames "sub" away and
// puts a link to root's folder at its name: the walk goes on in the folder
// it opened, whose names "a" and "b" root's folder holds too.
TEST_F(CopyDirPlants, AFolderSwappedForALinkDuringTheWalk)
{
    static const copytest::RootSentinels *root;
    root = &root_;
    for (int move : {0, 1}) {
        const std::string row = move ? "moved" : "copied";
        SCOPED_TRACE(row);
        txmtest::RemoveAll("/volume1/tree");
        txmtest::RemoveAll("/volume2/d/tree");
        UsersTree("/volume1/tree");
        gSeen = Seen{};
        TERV_COPY_OPTS o = AsNobody(move);
        o.pfnProgress = [](uint64_t, uint64_t) {
            if (tlibc::ExistsNoFollow("/volume1/tree/sub.away")) return;
            const bool swapped = rename("/volume1/tree/sub", "/volume1/tree/sub.away") == 0 &&
                                 symlink(root->Folder().c_str(), "/volume1/tree/sub") == 0;
            EXPECT_TRUE(swapped);
        };
        // Every file is in "sub": the first one copied is one of its own.
        ASSERT_EQ(rename("/volume1/tree/f", "/volume1/tree/sub/f"), 0);
        ASSERT_EQ(TERVCopyFileCopyDirectory("/volume1/tree", "/volume2/d/tree", &o), 0);

        const Files copied = FilesBelow("/volume2/d/tree");
        EXPECT_EQ(copied.count("sub/a"), 1u);
        EXPECT_EQ(copied.count("sub/b"), 1u);
        root_.ExpectNoneOfTheirBytesBelow("/volume2/d/tree", row);
        root_.ExpectUntouched(row);
        struct stat st {};
        ASSERT_EQ(lstat("/volume1/tree/sub", &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
    }
}

// Nobody exchanges his folders "sub0" to "sub3" with his links to root's
// folder by RENAME_EXCHANGE, again and again, while root copies and moves
// the tree.
TEST_F(CopyDirPlants, FoldersSwappedForLinksByARacingUser)
{
    for (int move : {0, 1}) {
        int swapped = 0;
        copytest::ForRounds(200, 2.0, [&](int i) {
            const std::string row = std::string(move ? "moved" : "copied") + ", round " + std::to_string(i);
            const std::string tree = "/volume1/t" + std::to_string(i);
            const std::string to = "/volume2/d/t" + std::to_string(i);
            copytest::Swapper::Pairs pairs;
            for (int k = 0; k < 4; ++k) {
                const std::string sub = tree + "/sub" + std::to_string(k);
                UsersTree(tree);
                ASSERT_EQ(rename((tree + "/sub").c_str(), sub.c_str()), 0);
                ASSERT_EQ(symlink(root_.Folder().c_str(), (sub + ".other").c_str()), 0);
                ASSERT_EQ(lchown((sub + ".other").c_str(), kNobody, kNobody), 0);
                pairs.emplace_back(sub, sub + ".other");
            }
            {
                copytest::Swapper swapper(pairs);
                // The first round races for sure; the rest as they come.
                if (i == 0) {
                    ASSERT_TRUE(swapper.WaitFirst());
                }
                TERV_COPY_OPTS o = AsNobody(move);
                TERVCopyFileCopyDirectory(tree.c_str(), to.c_str(), &o);
                swapped += swapper.Swapped();
            }
            root_.ExpectNoneOfTheirBytesBelow(to, row);
            root_.ExpectUntouched(row);
            txmtest::RemoveAll(tree);
            txmtest::RemoveAll(to);
        });
        EXPECT_GT(swapped, 0);
    }
}

// File systems that keep no owners or modes: the mount gives every folder
// its mode, so a stage is told by its fresh name alone.
class CopyToForeignFileSystems : public CopyDir {
protected:
    void TearDown() override
    {
        if (mounted_) umount2("/volumeUSB1", MNT_DETACH);
        CopyDir::TearDown();
    }

    void ExpectCopied()
    {
        txmtest::WriteFile("/volume1/docs/f", "new");
        txmtest::WriteFile("/volume1/docs/sub/g", "deeper");
        ASSERT_EQ(TERVCopyDirToExternal("/volume1/docs", "/volumeUSB1/docs", 1, nullptr), 0)
            << std::hex << TLIBCErrGet();
        EXPECT_EQ(FilesBelow("/volumeUSB1/docs"), (Files{{"f", "new"}, {"sub/g", "deeper"}}));
        EXPECT_TRUE(Entries("/volumeUSB1/@tmp").empty());
    }

    // An NTFS image mounted through ntfs-3g at "/volumeUSB1".
    void MountNtfs3g()
    {
        txmtest::MakeDirs("/tmp/img");
        const std::string image = "/tmp/img/ntfs.img";
        {
            tlibc::Fd fd(open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
            ASSERT_GE(fd.get(), 0);
            ASSERT_EQ(ftruncate(fd.get(), 16 << 20), 0);
        }
        ASSERT_EQ(txmtest::Run({"/usr/sbin/mkntfs", "-F", "-Q", "-q", image}).status, 0);
        txmtest::MakeDirs("/volumeUSB1");
        ASSERT_EQ(txmtest::Run({"/usr/bin/ntfs-3g", image, "/volumeUSB1"}).status, 0);
        mounted_ = true;
        ASSERT_EQ(TERVGetFSType("/volumeUSB1", 0), 4);
    }

    bool mounted_ = false;
};

TEST_F(CopyToForeignFileSystems, Ntfs3g)
{
    if (!tlibc::ExistsNoFollow("/dev/fuse")) GTEST_SKIP() << "no FUSE device in the sandbox";
    ASSERT_NO_FATAL_FAILURE(MountNtfs3g());
    ExpectCopied();
}

// On NTFS every user may write in root's box: nobody watches "@tmp" and, as
// soon as the copy has made "sub" in a box, renames it away and puts a link
// to root's folder at its name. The copy goes on in the folder it made.
TEST_F(CopyToForeignFileSystems, Ntfs3gBoxWithALinkPutInIt)
{
    if (!tlibc::ExistsNoFollow("/dev/fuse")) GTEST_SKIP() << "no FUSE device in the sandbox";
    ASSERT_NO_FATAL_FAILURE(MountNtfs3g());
    const copytest::RootSentinels root("/etc/@root");
    for (int i = 0; i < 40; ++i) txmtest::WriteFile("/volume1/docs/sub/file" + std::to_string(i), "share data");
    const std::string folder = root.Folder();
    txmtest::OtherUser racer(kNobody, kNobody, txmtest::OtherUser::Rounds{[folder] {
        tlibc::Dir tmp(opendir("/volumeUSB1/@tmp"));
        while (const dirent *e = tmp ? readdir(tmp.get()) : nullptr) {
            if (strncmp(e->d_name, "docs", 4) != 0) continue;
            const std::string sub = std::string("/volumeUSB1/@tmp/") + e->d_name + "/docs/sub";
            struct stat st {};
            if (lstat(sub.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && rename(sub.c_str(), (sub + ".away").c_str()) == 0 &&
                symlink(folder.c_str(), sub.c_str()) == 0) {
                txmtest::WriteFile("/tmp/swapped", "");
            }
        }
        return true;
    }});
    copytest::ForRounds(20, 6.0, [&](int i) {
        if (i > 0 && tlibc::ExistsNoFollow("/tmp/swapped")) return;
        TERVCopyDirToExternal("/volume1/docs", "/volumeUSB1/docs", 1, nullptr);
        root.ExpectUntouched("round " + std::to_string(i));
    });
    ASSERT_TRUE(tlibc::ExistsNoFollow("/tmp/swapped")) << "nobody never got at the box";
    root.ExpectNoneOfTheirBytesBelow("/volumeUSB1", "after the copies");
}

TEST_F(CopyToForeignFileSystems, Fat)
{
    if (txmtest::ReadFileOr("/proc/filesystems", "").find("\tvfat\n") == std::string::npos) {
        GTEST_SKIP() << "the kernel has no FAT";
    }
    txmtest::MakeDirs("/tmp/img");
    const std::string image = "/tmp/img/fat.img";
    {
        tlibc::Fd fd(open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        ASSERT_GE(fd.get(), 0);
        ASSERT_EQ(ftruncate(fd.get(), 16 << 20), 0);
    }
    ASSERT_EQ(txmtest::Run({"/usr/sbin/mkfs.vfat", image}).status, 0);
    const std::string node = txmtest::AttachBlockDevice("/dev/tervfat", image);
    txmtest::MakeDirs("/volumeUSB1");
    ASSERT_EQ(mount(node.c_str(), "/volumeUSB1", "vfat", 0, "umask=000"), 0) << strerror(errno);
    mounted_ = true;
    ExpectCopied();
}

}  // namespace
