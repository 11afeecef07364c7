// Making a folder path with mode and owner, and what stands in its way.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "terv_fs_info.h"
#include "tlibc_err.h"
#include "tlibc_file_util.h"
#include "tlibc_raii.h"
#include "txm_test.h"

namespace {

// The call follows links, so it describes the target. On failure the test is marked failed and the
// caller gets an all-zero struct.
struct stat StatOf(const std::string &path)
{
    struct stat sb {};
    EXPECT_EQ(stat(path.c_str(), &sb), 0) << path;
    return sb;
}

TEST(MkdirP, MakesEveryComponentWithModeAndOwner)
{
    txmtest::MakeDirs("/tmp/m");
    // This umask would cut 0770 down to 0750, so finding 0770 on the new folders shows that the
    // mode was set in full.
    mode_t old = umask(022);
    char path[] = "/tmp/m/a//b/c/";
    char *end = nullptr;
    ASSERT_EQ(TERVFSMkdirP(path, &end, 0, 1, 100, 0770), 0);
    // On success the end pointer is at the terminator of the caller's own string, past the
    // trailing slash.
    EXPECT_EQ(end, path + strlen(path));
    for (const char *dir : {"/tmp/m/a", "/tmp/m/a/b", "/tmp/m/a/b/c"}) {
        struct stat sb = StatOf(dir);
        EXPECT_TRUE(S_ISDIR(sb.st_mode)) << dir;
        EXPECT_EQ(sb.st_mode & 07777, 0770u) << dir;  // the umask does not apply
        EXPECT_EQ(sb.st_uid, 1u) << dir;
        EXPECT_EQ(sb.st_gid, 100u) << dir;
    }
    EXPECT_EQ(StatOf("/tmp/m").st_uid, 0u);  // existing ones are left alone
    // Setting the old umask returns the one in force, so a single call both restores it and checks
    // that MkdirP left 022 in place.
    EXPECT_EQ(umask(old), 022u);             // and the umask put back
}

TEST(MkdirP, DefaultModeAndHalfGivenOwner)
{
    // With -1 as the mode the umask does count: 0777 without the bits of 027 is 0750.
    mode_t old = umask(027);
    ASSERT_EQ(TERVFSMkdirP("/tmp/d/e", nullptr, 0, static_cast<uid_t>(-1), static_cast<gid_t>(-1),
                           static_cast<mode_t>(-1)),
              0);
    struct stat sb = StatOf("/tmp/d/e");
    EXPECT_EQ(sb.st_mode & 07777, 0750u);
    EXPECT_EQ(sb.st_uid, geteuid());

    // A uid of -1 leaves the owner as created while the group is still set, so either half can be
    // given alone. /tmp/d exists by now, and just f is made.
    ASSERT_EQ(TERVFSMkdirP("/tmp/d/f", nullptr, 0, static_cast<uid_t>(-1), 100, 0700), 0);
    sb = StatOf("/tmp/d/f");
    EXPECT_EQ(sb.st_uid, geteuid());
    EXPECT_EQ(sb.st_gid, 100u);
    umask(old);
}

// Each path is tried twice. With the third argument 0 the file in the way stops the call and is
// kept; with 1 the file gives way to a folder and the whole path is made.
TEST(MkdirP, NonDirectoryInTheWay)
{
    struct Case {
        const char *path;
        const char *stopsAt;  // rest of the path after the end pointer
        int err;
        int sysErr;
    };
    const Case cases[] = {
        {"/tmp/n/file/x/y", "/x/y", TLIBC_ERR_PATH_PART_NOT_DIR, ENOTDIR},
        {"/tmp/n/file", "", TLIBC_ERR_TARGET_EXISTS, EEXIST},
        {"/tmp/n/file/", "/", TLIBC_ERR_TARGET_EXISTS, EEXIST},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        // The file is written anew for each case, since the second half of the round turns it into
        // a folder and then removes the tree.
        txmtest::WriteFile("/tmp/n/file", "keep");
        char *end = nullptr;
        errno = 0;
        ASSERT_EQ(TERVFSMkdirP(c.path, &end, 0, static_cast<uid_t>(-1), static_cast<gid_t>(-1), 0755), -1);
        EXPECT_EQ(errno, c.sysErr);
        EXPECT_EQ(TLIBCErrGet(), c.err);
        // The end pointer stops right after the component that is the file: for /tmp/n/file/x/y it
        // points at "/x/y" within the given path, so the caller can tell which part was in the
        // way.
        EXPECT_STREQ(end, c.stopsAt);
        EXPECT_EQ(txmtest::ReadFile("/tmp/n/file"), "keep");

        ASSERT_EQ(TERVFSMkdirP(c.path, &end, 1, static_cast<uid_t>(-1), static_cast<gid_t>(-1), 0755), 0);
        EXPECT_TRUE(S_ISDIR(StatOf(c.path).st_mode));
        txmtest::RemoveAll("/tmp/n");
    }
}

TEST(MkdirPBeneath, MakesEachFolderWithModeAndOwnerOnItsDescriptor)
{
    txmtest::MakeDirs("/tmp/top/a");
    tlibc::Fd top(open("/tmp/top", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // With this umask a plain mkdir would turn 0751 into 0700, so the modes checked below must
    // have been set explicitly.
    const mode_t old = umask(077);
    // The call returns an open descriptor that the caller owns; the wrapper closes it at the end
    // of the test.
    tlibc::Fd made(TERVFSMkdirPBeneath(top.get(), "a//b/c/", 1, 100, 0751));
    EXPECT_EQ(umask(old), 077u);
    ASSERT_GE(made.get(), 0) << std::hex << TLIBCErrGet();
    struct stat fromFd {};
    ASSERT_EQ(fstat(made.get(), &fromFd), 0);
    // Equal inode numbers show that the descriptor stands for the last folder of the path, not for
    // one of its parents.
    EXPECT_EQ(fromFd.st_ino, StatOf("/tmp/top/a/b/c").st_ino);
    for (const char *dir : {"/tmp/top/a/b", "/tmp/top/a/b/c"}) {
        struct stat sb = StatOf(dir);
        EXPECT_EQ(sb.st_mode & 07777, 0751u) << dir;
        EXPECT_EQ(sb.st_uid, 1u) << dir;
        EXPECT_EQ(sb.st_gid, 100u) << dir;
    }
    // The folder a was there before the call and keeps its owner; b and c alone get the new one.
    EXPECT_EQ(StatOf("/tmp/top/a").st_uid, 0u);
}

// A link or a file in the way refuses the call; nothing is made or changed
// where the link leads, and the entry itself stays.
TEST(MkdirPBeneath, ALinkOrAFileInTheWayIsRefused)
{
    struct Case {
        const char *planted;  // beneath /tmp/top
        bool link;            // else a regular file
        const char *path;
        int sysErr;
    };
    const Case cases[] = {
        {"@database", true, "@database/mysql", ELOOP},
        {"@database/mysql", true, "@database/mysql", ELOOP},
        {"@download", true, "@download", ELOOP},
        {"@database", false, "@database/mysql", ENOTDIR},
        {"@download", false, "@download", ENOTDIR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.planted);
        txmtest::RemoveAll("/tmp/top");
        txmtest::MakeDirs("/tmp/top/@database");
        txmtest::MakeDirs("/tmp/private", 0700);
        const std::string planted = std::string("/tmp/top/") + c.planted;
        // When @database itself is planted, the real folder just made has to make room for it. For
        // the entries below or beside it there is nothing to remove, and the real @database stays.
        txmtest::RemoveAll(planted);
        if (c.link) {
            ASSERT_EQ(symlink("/tmp/private", planted.c_str()), 0);
        } else {
            txmtest::WriteFile(planted, "keep");
        }
        tlibc::Fd top(open("/tmp/top", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        txmtest::SyslogClear();
        errno = 0;
        EXPECT_EQ(TERVFSMkdirPBeneath(top.get(), c.path, 1024, 100, 0755), -1);
        EXPECT_EQ(errno, c.sysErr);
        // The library code is the same for a link and for a file; errno is what tells them apart,
        // ELOOP for the first and ENOTDIR for the second.
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_OPEN_FAILED);
        EXPECT_TRUE(txmtest::SyslogContains("refused"));
        struct stat sb {};
        ASSERT_EQ(lstat(planted.c_str(), &sb), 0);
        EXPECT_EQ(c.link ? S_ISLNK(sb.st_mode) : S_ISREG(sb.st_mode), true);
        // Had a link been followed, this folder could have ended up with mode 0755 and owner 1024,
        // or with a new mysql folder inside.
        const struct stat priv = StatOf("/tmp/private");
        EXPECT_EQ(priv.st_mode & 07777, 0700u);
        EXPECT_EQ(priv.st_uid, 0u);
        EXPECT_FALSE(tlibc::ExistsNoFollow("/tmp/private/mysql"));
    }
}

// A null path and an empty one are refused by separate checks, each with its own log text.
TEST(MkdirP, BadArguments)
{
    txmtest::SyslogClear();
    EXPECT_EQ(TERVFSMkdirP(nullptr, nullptr, 0, 0, 0, 0755), -1);
    EXPECT_TRUE(txmtest::SyslogContains("Invaild Argument (((void *)0) != szPath)=[0]"));
    EXPECT_EQ(TERVFSMkdirP("", nullptr, 0, 0, 0, 0755), -1);
    EXPECT_TRUE(txmtest::SyslogContains("Invaild Argument (0 != *szPath)=[0]"));
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

}  // namespace
