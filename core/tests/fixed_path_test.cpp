// Opening files at names that another user may have made first.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "tlibc_fixed_path.h"
#include "txm_test.h"

namespace {

constexpr const char *kName = "/tmp/fixed";
constexpr const char *kOther = "/tmp/victim";

TEST(OpenRegular, OnlyARegularFileOfItsOwnWithOneName)
{
    struct Case {
        const char *what;
        std::function<void()> make;
        int flags;
        int err;  // 0: opened
    };
    const Case cases[] = {
        {"nothing there", [] {}, O_WRONLY | O_CREAT | O_TRUNC, 0},
        {"own file", [] { txmtest::WriteFile(kName, "old"); }, O_WRONLY | O_TRUNC, 0},
        {"link", [] { ASSERT_EQ(symlink(kOther, kName), 0); }, O_WRONLY | O_CREAT | O_TRUNC, ELOOP},
        {"FIFO without a reader", [] { ASSERT_EQ(mkfifo(kName, 0666), 0); }, O_WRONLY | O_TRUNC, ENXIO},
        {"FIFO to read", [] { ASSERT_EQ(mkfifo(kName, 0666), 0); }, O_RDONLY, EINVAL},
        {"another user's file",
         [] {
             txmtest::WriteFile(kName, "precious");
             ASSERT_EQ(chown(kName, 65534, 65534), 0);
         },
         O_WRONLY | O_TRUNC, EPERM},
        {"second name of a file", [] { ASSERT_EQ(link(kOther, kName), 0); }, O_WRONLY | O_TRUNC, EPERM},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        txmtest::RemoveAll(kName);
        txmtest::WriteFile(kOther, "precious", 0600);
        c.make();
        errno = 0;
        const int fd = tlibc::OpenRegular(kName, c.flags, 0644);
        if (c.err == 0) {
            ASSERT_GE(fd, 0) << strerror(errno);
            EXPECT_TRUE(tlibc::WriteAll(fd, "new"));
            EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
            EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
            close(fd);
            EXPECT_EQ(txmtest::ReadFile(kName), "new");
        } else {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(errno, c.err) << strerror(errno);
            // Refused before any truncation.
            EXPECT_EQ(txmtest::ReadFile(kOther), "precious");
            struct stat st {};
            if (lstat(kName, &st) == 0 && S_ISREG(st.st_mode)) {
                EXPECT_EQ(txmtest::ReadFile(kName), "precious");
            }
        }
    }
}

// For a file rewritten with its owner kept: any owner's file is read, but
// never through a link nor from a FIFO.
TEST(FopenNoFollow, AnyOwnersFileButNoLinkOrFIFO)
{
    struct Case {
        const char *what;
        std::function<void()> make;
        int err;  // 0: opened
    };
    const Case cases[] = {
        {"another user's file",
         [] {
             txmtest::WriteFile(kName, "theirs");
             ASSERT_EQ(chown(kName, 65534, 65534), 0);
         },
         0},
        {"link", [] { ASSERT_EQ(symlink(kOther, kName), 0); }, ELOOP},
        {"FIFO", [] { ASSERT_EQ(mkfifo(kName, 0666), 0); }, EINVAL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        txmtest::RemoveAll(kName);
        txmtest::WriteFile(kOther, "precious", 0600);
        c.make();
        errno = 0;
        FILE *fp = tlibc::FopenNoFollow(kName, "r");
        if (c.err == 0) {
            ASSERT_NE(fp, nullptr) << strerror(errno);
            char buf[16] = {};
            EXPECT_EQ(fread(buf, 1, sizeof buf - 1, fp), 6u);
            EXPECT_STREQ(buf, "theirs");
            fclose(fp);
        } else {
            EXPECT_EQ(fp, nullptr);
            EXPECT_EQ(errno, c.err) << strerror(errno);
        }
    }
}

TEST(PrivateFile, MovedIntoPlaceOverWhatLayThereOrRemoved)
{
    txmtest::WriteFile(kOther, "precious", 0600);
    ASSERT_EQ(symlink(kOther, kName), 0);
    std::string moved;
    {
        tlibc::PrivateFile file(kName);
        ASSERT_TRUE(file.Made());
        moved = file.Path();
        EXPECT_EQ(moved.rfind(std::string(kName) + ".", 0), 0u);
        EXPECT_TRUE(tlibc::WriteAll(file.Fd(), "new"));
        EXPECT_TRUE(file.MoveTo(kName));
    }
    struct stat st {};
    ASSERT_EQ(lstat(kName, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(txmtest::ReadFile(kName), "new");
    EXPECT_EQ(txmtest::ReadFile(kOther), "precious");
    EXPECT_FALSE(tlibc::ExistsNoFollow(moved));

    std::string dropped;
    {
        tlibc::PrivateFile file(kName);
        dropped = file.Path();
        EXPECT_TRUE(tlibc::ExistsNoFollow(dropped));
    }
    EXPECT_FALSE(tlibc::ExistsNoFollow(dropped));
    EXPECT_EQ(txmtest::ReadFile(kName), "new");
}

}  // namespace
