// Walking paths beneath a folder: links and wrong types are refused at every
// component, nothing outside the folder is made, written or removed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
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
        txmtest::MakeDirs(at.substr(0, at.rfind('/')), 0777);
        txmtest::SyslogClear();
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
        if (c.link && std::string(c.at) == "a/b/c") {
            // The last component itself, opened as a file.
            errno = 0;
            EXPECT_EQ(tlibc::OpenBeneath(top_, "a/b/c", O_RDWR | O_APPEND), -1);
            EXPECT_EQ(errno, ELOOP);
        }
        tlibc::Beneath parent;
        EXPECT_FALSE(tlibc::ParentBeneath(top_, "a/b/c/sentinel", parent));
        EXPECT_EQ(made, 0);
        EXPECT_TRUE(txmtest::SyslogContains("refused"));
        ExpectRootsUntouched();
    }
}

TEST_F(PathBeneath, FinalEntryMustBeOfTheKindAsked)
{
    txmtest::WriteFile("/tmp/share/file", "data");
    ASSERT_EQ(mkfifo("/tmp/share/fifo", 0666), 0);
    txmtest::MakeDirs("/tmp/share/dir");
    ASSERT_EQ(symlink(kSentinel, "/tmp/share/link"), 0);

    tlibc::Fd file(tlibc::OpenBeneath(top_, "file", O_RDWR | O_APPEND));
    ASSERT_GE(file.get(), 0);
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
    EXPECT_EQ(tlibc::OpenFolderBeneath(top_, "dir/.."), -1);
    ExpectRootsUntouched();
}

TEST_F(PathBeneath, RemovesATreeButNothingALinkLeadsTo)
{
    txmtest::MakeDirs("/tmp/share/t/sub/deeper");
    txmtest::WriteFile("/tmp/share/t/sub/deeper/f", "x");
    txmtest::WriteFile("/tmp/share/t/f", "x");
    ASSERT_EQ(symlink(kRootDir, "/tmp/share/t/sub/to-root"), 0);
    ASSERT_EQ(symlink(kRootDir, "/tmp/share/link"), 0);

    EXPECT_TRUE(tlibc::RemoveTreeAt(top_, "t"));
    EXPECT_FALSE(tlibc::ExistsNoFollow("/tmp/share/t"));
    // A link is removed itself.
    EXPECT_TRUE(tlibc::RemoveTreeAt(top_, "link"));
    EXPECT_FALSE(tlibc::ExistsNoFollow("/tmp/share/link"));
    EXPECT_TRUE(tlibc::RemoveTreeAt(top_, "missing"));
    ExpectRootsUntouched();
}

}  // namespace
