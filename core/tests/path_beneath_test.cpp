// Walking paths beneath a folder: links and wrong types are refused at every
// component, nothing outside the folder is made, written or removed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tlibc_file_util.h"
#include "tlibc_path_beneath.h"
#include "tlibc_raii.h"
#include "txm_test.h"

namespace {

constexpr const char *kTop = "/tmp/share";
constexpr const char *kRootDir = "/etc/rootdir";
constexpr const char *kSentinel = "/etc/rootdir/sentinel";

// Opens the share anew for each test and records root's folder, so that a test can show that its
// walks changed nothing there. The snapshot is taken after the sentinel is written; a test that
// itself puts something into kRootDir would break the comparison.
class PathBeneath : public testing::Test {
protected:
    void SetUp() override
    {
        txmtest::MakeDirs(kTop, 0777);
        txmtest::MakeDirs(kRootDir, 0700);
        txmtest::WriteFile(kSentinel, "root's", 0600);
        top_ = open(kTop, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(top_, 0);
        before_ = txmtest::SnapshotTree({kRootDir});
    }

    void ExpectRootsUntouched() { EXPECT_EQ(txmtest::SnapshotTree({kRootDir}), before_); }

    void TearDown() override { close(top_); }

    int top_ = -1;
    txmtest::TreeSnapshot before_;
};

TEST_F(PathBeneath, MakesMissingFoldersAndHandsOnlyThoseOver)
{
    txmtest::MakeDirs(std::string(kTop) + "/a");
    std::vector<ino_t> made;
    // Only "a" exists beforehand, so the walk makes "b" and "c": the callback runs twice, and its
    // fchmod to 0777 wins over the 0700 asked for. Empty components, "." and the trailing slash
    // count for nothing.
    const tlibc::MadeFolder note = [&made](int fd) {
        struct stat st;
        EXPECT_EQ(fstat(fd, &st), 0);
        made.push_back(st.st_ino);
        return fchmod(fd, 0777) == 0;
    };
    tlibc::Fd fd(tlibc::OpenFolderBeneath(top_, "a/b//./c/", 0700, &note));
    ASSERT_GE(fd.get(), 0) << strerror(errno);
    EXPECT_EQ(made.size(), 2u);
    struct stat st;
    ASSERT_EQ(stat("/tmp/share/a/b/c", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0777u);
    EXPECT_EQ(fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);

    // Present now: nothing made, nothing handed over.
    tlibc::Fd again(tlibc::OpenFolderBeneath(top_, "a/b/c", 0700, &note));
    EXPECT_GE(again.get(), 0);
    EXPECT_EQ(made.size(), 2u);

    // A callback that refuses stops the walk.
    const tlibc::MadeFolder refuse = [](int) {
        errno = EPERM;
        return false;
    };
    // The walk stops at "x": "y" is never made, and the errno set by the callback reaches the
    // caller.
    EXPECT_EQ(tlibc::OpenFolderBeneath(top_, "a/x/y", 0700, &refuse), -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_FALSE(tlibc::ExistsNoFollow("/tmp/share/a/x/y"));
}

// A link to root's folder, or a file, at each component of the walk: the
// walk fails with ELOOP or ENOTDIR and makes, opens or changes nothing there.
TEST_F(PathBeneath, LinkOrFileAtAnyComponentIsRefused)
{
    struct Case {
        const char *at;  // the component planted, beneath kTop
        bool link;       // a link to kRootDir, else a regular file
    };
    const Case cases[] = {{"a", true}, {"a/b", true}, {"a/b/c", true}, {"a", false}, {"a/b", false},
                          {"a/b/c", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.at) + (c.link ? " link" : " file"));
        txmtest::RemoveAll("/tmp/share/a");
        const std::string at = std::string(kTop) + "/" + c.at;
        // Makes the folders above the planted component, open to all so that user 65534 can plant
        // there; for "a/b/c" these are "a" and "a/b".
        txmtest::MakeDirs(at.substr(0, at.rfind('/')), 0777);
        txmtest::SyslogClear();
        // Planted as an ordinary user, so the link or file is not root's own. The outcome comes
        // back as text, empty when it worked.
        const std::string planted = txmtest::RunAsUser(65534, 65534, [&] {
            if (c.link) return std::string(symlink(kRootDir, at.c_str()) == 0 ? "" : "no link");
            txmtest::WriteFile(at, "x");
            return std::string();
        });
        ASSERT_EQ(planted, "");
        const int err = c.link ? ELOOP : ENOTDIR;
        int made = 0;
        const tlibc::MadeFolder count = [&made](int) { return ++made > 0; };

        errno = 0;
        EXPECT_EQ(tlibc::OpenFolderBeneath(top_, "a/b/c", 0777, &count), -1);
        EXPECT_EQ(errno, err) << strerror(errno);
        errno = 0;
        EXPECT_EQ(tlibc::OpenBeneath(top_, "a/b/c/sentinel", O_RDWR | O_CREAT | O_APPEND, 0777), -1);
        EXPECT_EQ(errno, err) << strerror(errno);
        // Only a link is tried here, since a regular file at "a/b/c" could rightly be opened.
        if (c.link && std::string(c.at) == "a/b/c") {
            // The last component itself, opened as a file.
            errno = 0;
            EXPECT_EQ(tlibc::OpenBeneath(top_, "a/b/c", O_RDWR | O_APPEND), -1);
            EXPECT_EQ(errno, ELOOP);
        }
        tlibc::Beneath parent;
        EXPECT_FALSE(tlibc::ParentBeneath(top_, "a/b/c/sentinel", parent));
        errno = 0;
        EXPECT_FALSE(tlibc::ParentBeneathTop(kTop, "/tmp/share/a/b/c/sentinel", parent));
        EXPECT_EQ(errno, err) << strerror(errno);
        EXPECT_EQ(made, 0);
        EXPECT_TRUE(txmtest::SyslogContains("refused"));
        ExpectRootsUntouched();
    }
}

// The top (a mount point of the system's) is taken as it stands; each level
// below it is what the caller's check lets pass.
TEST_F(PathBeneath, ATopIsOpenedAsItIsAndTheLevelsBelowPassTheCheck)
{
    txmtest::MakeDirs("/tmp/share/x/y", 0777);
    ASSERT_EQ(symlink(kTop, "/tmp/top"), 0);
    tlibc::Beneath at;
    // The top may be a link itself and may end in a slash. Comparing inodes shows that the folder
    // held is the real /tmp/share/x/y, while name keeps the last component, which need not exist.
    ASSERT_TRUE(tlibc::ParentBeneathTop("/tmp/top/", "/tmp/top/x/y/z", at));
    EXPECT_EQ(at.name, "z");
    struct stat held {}, named {};
    ASSERT_EQ(fstat(at.dir, &held), 0);
    ASSERT_EQ(stat("/tmp/share/x/y", &named), 0);
    EXPECT_EQ(held.st_ino, named.st_ino);

    std::vector<std::string> seen;
    // Gets the descriptor of a level with its name and status, and refuses "y". It sets no errno
    // for that, so the EPERM below comes from the walk.
    const tlibc::FolderCheck check = [&seen](int fd, const char *name, const struct stat &st) {
        struct stat own;
        seen.push_back(name);
        return fstat(fd, &own) == 0 && own.st_ino == st.st_ino && strcmp(name, "y") != 0;
    };
    errno = 0;
    EXPECT_FALSE(tlibc::ParentBeneathTop(kTop, "/tmp/share/x/y/z", at, &check));
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(seen, (std::vector<std::string>{"x", "y"}));
    // Passes though the check refuses "y": here that is the last component, which is only named
    // and not opened as a level.
    EXPECT_TRUE(tlibc::ParentBeneathTop(kTop, "/tmp/share/x/y", at, &check));

    // The first has the top's text as a prefix but not its components, the next two name no entry
    // beneath it, and the last is relative.
    for (const char *outside : {"/tmp/sharex/y", "/tmp/share", "/tmp/share/", "tmp/share/x"}) {
        errno = 0;
        EXPECT_FALSE(tlibc::ParentBeneathTop(kTop, outside, at)) << outside;
        EXPECT_EQ(errno, EINVAL) << outside;
    }
    ExpectRootsUntouched();
}

TEST_F(PathBeneath, FinalEntryMustBeOfTheKindAsked)
{
    txmtest::WriteFile("/tmp/share/file", "data");
    // A plain open of a FIFO for writing blocks until a reader comes, so a walk that did this
    // would hang the test.
    ASSERT_EQ(mkfifo("/tmp/share/fifo", 0666), 0);
    txmtest::MakeDirs("/tmp/share/dir");
    ASSERT_EQ(symlink(kSentinel, "/tmp/share/link"), 0);

    tlibc::Fd file(tlibc::OpenBeneath(top_, "file", O_RDWR | O_APPEND));
    ASSERT_GE(file.get(), 0);
    // A caller that did not ask for O_NONBLOCK must get a descriptor without it.
    EXPECT_EQ(fcntl(file.get(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(write(file.get(), "+", 1), 1);
    EXPECT_EQ(txmtest::ReadFile("/tmp/share/file"), "data+");

    // A FIFO is neither waited on nor used; a folder only when asked for.
    EXPECT_EQ(tlibc::OpenBeneath(top_, "fifo", O_WRONLY), -1);
    EXPECT_EQ(tlibc::OpenBeneath(top_, "fifo", O_RDONLY), -1);
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_EQ(tlibc::OpenBeneath(top_, "dir", O_RDONLY), -1);
    tlibc::Fd dir(tlibc::OpenBeneath(top_, "dir", O_RDONLY | O_DIRECTORY));
    EXPECT_GE(dir.get(), 0);

    // A link is not followed, also when creating.
    EXPECT_EQ(tlibc::OpenBeneath(top_, "link", O_WRONLY | O_CREAT | O_TRUNC, 0777), -1);
    EXPECT_EQ(errno, ELOOP);
    tlibc::Fd made(tlibc::OpenBeneath(top_, "new", O_WRONLY | O_CREAT | O_EXCL, 0600));
    EXPECT_GE(made.get(), 0);

    // Paths that leave the folder are refused.
    EXPECT_EQ(tlibc::OpenBeneath(top_, "../etc/passwd", O_RDONLY), -1);
    EXPECT_EQ(tlibc::OpenBeneath(top_, "/etc/passwd", O_RDONLY), -1);
    // This would lead back to the top, still inside the share, yet ".." is refused all the same.
    EXPECT_EQ(tlibc::OpenFolderBeneath(top_, "dir/.."), -1);
    ExpectRootsUntouched();
}

TEST_F(PathBeneath, RemovesATreeButNothingALinkLeadsTo)
{
    txmtest::MakeDirs("/tmp/share/t/sub/deeper");
    txmtest::WriteFile("/tmp/share/t/sub/deeper/f", "x");
    txmtest::WriteFile("/tmp/share/t/f", "x");
    // Lies inside the tree to be removed: a removal that followed it would delete the sentinel.
    ASSERT_EQ(symlink(kRootDir, "/tmp/share/t/sub/to-root"), 0);
    ASSERT_EQ(symlink(kRootDir, "/tmp/share/link"), 0);

    EXPECT_TRUE(tlibc::RemoveTreeAt(top_, "t"));
    EXPECT_FALSE(tlibc::ExistsNoFollow("/tmp/share/t"));
    // A link is removed itself.
    EXPECT_TRUE(tlibc::RemoveTreeAt(top_, "link"));
    EXPECT_FALSE(tlibc::ExistsNoFollow("/tmp/share/link"));
    // Nothing to remove counts as success, so a caller can repeat the call.
    EXPECT_TRUE(tlibc::RemoveTreeAt(top_, "missing"));
    ExpectRootsUntouched();
}

}  // namespace

namespace {

// Root's files on the share's file system, so that a hard link can reach them.
constexpr const char *kRootsNear = "/tmp/rootsnear";
constexpr const char *kRootsFile = "/tmp/rootsnear/secret";

// One row of the table below. The text in what also becomes part of the test's name, so it must be
// unique and hold only letters, digits and underscores. A new word in plant needs its own branch
// in Plant, where rc stays 0 without one.
struct ObjectCase {
    const char *what;
    const char *plant;  // "file", "dir", "link", "dirlink", "dangling", "fifo", "device", "hardlink"
    int flags;
    bool oneName;
    int err;  // 0: opened
};

// googletest finds this by argument-dependent lookup and prints the name instead of raw bytes, so
// it must stay in the namespace of ObjectCase.
void PrintTo(const ObjectCase &c, std::ostream *os)
{
    *os << c.what;
}

// Adds a second folder of root's with its own snapshot. That is taken before anything is planted,
// so data written through the hard link would show up as a difference.
class ObjectAt : public PathBeneath, public testing::WithParamInterface<ObjectCase> {
protected:
    void SetUp() override
    {
        PathBeneath::SetUp();
        txmtest::MakeDirs(kRootsNear, 0700);
        txmtest::WriteFile(kRootsFile, "root's secret", 0600);
        near_ = txmtest::SnapshotTree({kRootsNear});
    }

    void Plant(const std::string &plant, const char *at)
    {
        int rc = 0;
        if (plant == "file") {
            txmtest::WriteFile(at, "share data", 0666);
        } else if (plant == "dir") {
            txmtest::MakeDirs(at, 0777);
        } else if (plant == "link") {
            rc = symlink(kSentinel, at);
        } else if (plant == "dirlink") {
            rc = symlink(kRootDir, at);
        } else if (plant == "dangling") {
            // Opening this with O_CREAT and following it would make a file in /etc.
            rc = symlink("/etc/none", at);
        } else if (plant == "fifo") {
            rc = mkfifo(at, 0666);
        } else if (plant == "device") {
            rc = mknod(at, S_IFCHR | 0666, makedev(1, 3));
        } else if (plant == "hardlink") {
            // To lstat this is a regular file like any other, unlike a symlink; only its link
            // count of 2 tells.
            rc = link(kRootsFile, at);
        }
        // A fatal failure leaves only this method, so the test wraps its call in
        // ASSERT_NO_FATAL_FAILURE to stop as well.
        ASSERT_EQ(rc, 0) << plant << ": " << strerror(errno);
    }

    txmtest::TreeSnapshot near_;
};

TEST_P(ObjectAt, OnlyAFileOrFolderOfTheShareIsOpenedAndNothingBeyondIsTouched)
{
    const ObjectCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Plant(c.plant, "/tmp/share/obj"));
    struct stat st {};
    errno = 0;
    tlibc::Fd fd(tlibc::OpenObjectAt(top_, "obj", c.flags, &st, c.oneName, 0600));
    if (c.err != 0) {
        EXPECT_EQ(fd.get(), -1);
        EXPECT_EQ(errno, c.err) << strerror(errno);
    } else {
        ASSERT_GE(fd.get(), 0) << strerror(errno);
        struct stat now;
        ASSERT_EQ(fstat(fd.get(), &now), 0);
        EXPECT_EQ(now.st_ino, st.st_ino);
        EXPECT_EQ(fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
        // Whatever the descriptor allows reaches only the share's object.
        if (S_ISREG(now.st_mode) && (c.flags & O_ACCMODE) != O_RDONLY) {
            // Reached only with write access: an O_PATH descriptor has 0 in the O_ACCMODE bits,
            // the same as O_RDONLY. If the descriptor led to root's file, the added "+" would show
            // in the snapshot.
            EXPECT_EQ(write(fd.get(), "+", 1), 1);
        }
        // fchmod fails on an O_PATH descriptor, so those cases leave it out.
        if ((c.flags & O_PATH) == 0) {
            EXPECT_EQ(fchmod(fd.get(), 0606), 0);
        }
    }
    ExpectRootsUntouched();
    EXPECT_EQ(txmtest::SnapshotTree({kRootsNear}), near_);
}

// The errors tell the kinds apart: ELOOP for a symlink, even with O_PATH or O_CREAT, EINVAL for a
// FIFO or device, ENOTDIR for a file asked for as a folder, EMLINK for a second hard link. The
// hard link cases differ by access: O_PATH alone is let through, reading is refused when oneName
// is set, and writing is refused without it.
INSTANTIATE_TEST_SUITE_P(
    Plants, ObjectAt,
    testing::Values(ObjectCase{"file", "file", O_RDONLY, false, 0}, ObjectCase{"file_path", "file", O_PATH, false, 0},
                    ObjectCase{"file_trunc", "file", O_WRONLY | O_TRUNC, false, 0},
                    ObjectCase{"dir", "dir", O_RDONLY | O_DIRECTORY, false, 0},
                    ObjectCase{"file_as_dir", "file", O_RDONLY | O_DIRECTORY, false, ENOTDIR},
                    ObjectCase{"link", "link", O_RDONLY, false, ELOOP},
                    ObjectCase{"link_create", "link", O_WRONLY | O_CREAT | O_TRUNC, false, ELOOP},
                    ObjectCase{"link_path", "link", O_PATH, false, ELOOP},
                    ObjectCase{"dirlink", "dirlink", O_RDONLY | O_DIRECTORY, false, ELOOP},
                    ObjectCase{"dangling_create", "dangling", O_WRONLY | O_CREAT, false, ELOOP},
                    ObjectCase{"fifo_read", "fifo", O_RDONLY, false, EINVAL},
                    ObjectCase{"fifo_write", "fifo", O_WRONLY | O_CREAT, false, EINVAL},
                    ObjectCase{"device", "device", O_RDWR, false, EINVAL},
                    ObjectCase{"hardlink_status", "hardlink", O_PATH, false, 0},
                    ObjectCase{"hardlink_read_once", "hardlink", O_RDONLY, true, EMLINK},
                    ObjectCase{"hardlink_write", "hardlink", O_WRONLY, false, EMLINK},
                    ObjectCase{"hardlink_replace", "hardlink", O_WRONLY | O_CREAT | O_TRUNC, false, EMLINK}),
    [](const testing::TestParamInfo<ObjectCase> &info) { return std::string(info.param.what); });

TEST_F(PathBeneath, ObjectsAreMadeNewOrOpenedByPathBeneathTheirFolder)
{
    tlibc::Fd made(tlibc::OpenObject("/tmp/share/new", O_WRONLY | O_CREAT | O_TRUNC, nullptr, false, 0640));
    ASSERT_GE(made.get(), 0) << strerror(errno);
    EXPECT_EQ(write(made.get(), "abc", 3), 3);
    // O_TRUNC applies to an existing file only after its checks.
    tlibc::Fd again(tlibc::OpenObject("/tmp/share/new", O_WRONLY | O_CREAT | O_TRUNC));
    ASSERT_GE(again.get(), 0) << strerror(errno);
    EXPECT_EQ(txmtest::ReadFile("/tmp/share/new"), "");
    EXPECT_EQ(tlibc::OpenObject("/tmp/share/new", O_WRONLY | O_CREAT | O_EXCL), -1);
    EXPECT_EQ(errno, EEXIST);

    // The folder itself is never reached through a link.
    ASSERT_EQ(symlink(kRootDir, "/tmp/share/to-root"), 0);
    // The link stands in the folder part here, not at the end, and the O_TRUNC must not empty the
    // sentinel.
    EXPECT_EQ(tlibc::OpenObject("/tmp/share/to-root/sentinel", O_WRONLY | O_TRUNC), -1);
    EXPECT_EQ(errno, ELOOP);
    tlibc::Beneath at;
    ASSERT_TRUE(tlibc::ParentOf("/tmp/share/new/", at));
    EXPECT_EQ(at.name, "new");
    EXPECT_FALSE(tlibc::ParentOf("/tmp/share/..", at));
    ExpectRootsUntouched();
}

}  // namespace

namespace {

// OpenObject refuses a link in the folder part, yet a path built with FdPath has to pass, since it
// names an open folder. The descriptor in box must stay open while that path is used.
TEST_F(PathBeneath, AnObjectBeneathAFolderHandedOnByDescriptorIsReached)
{
    txmtest::MakeDirs("/tmp/share/box");
    tlibc::Fd box(open("/tmp/share/box", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(box.get(), 0);
    // The box is renamed away: its descriptor still leads there.
    ASSERT_EQ(rename("/tmp/share/box", "/tmp/share/moved"), 0);
    const std::string at = tlibc::FdPath(box.get()) + "/new";
    tlibc::Fd made(tlibc::OpenObject(at.c_str(), O_WRONLY | O_CREAT, nullptr, false, 0600));
    ASSERT_GE(made.get(), 0) << strerror(errno);
    EXPECT_TRUE(tlibc::ExistsNoFollow("/tmp/share/moved/new"));
}

}  // namespace
