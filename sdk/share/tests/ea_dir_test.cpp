// Metadata folders and stream opens: made with their access rules, as root for another user, companions.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "terv_share.h"
#include "tlibc_err.h"
#include "txm_test.h"

namespace {

// The tool script in SetUp spells out this path and the next one itself, so a change to either has
// to be made there too.
constexpr const char *kAclLog = "/tmp/tervacltool.log";
constexpr const char *kAclStatus = "/tmp/tervacltool.status";
// Starts with a zero byte, so as a C string it looks empty; build strings from it with an explicit
// length of 4.
constexpr const char *kAppleDoubleMagic = "\x00\x05\x16\x07";

// The ACL tool records each call's option and the folder its descriptor
// path leads to, and exits with the status written to kAclStatus (0 without
// one).
class EADir : public testing::Test {
protected:
    void SetUp() override
    {
        // readlink resolves the descriptor path in its own process, so the folder's descriptor
        // must still be open across the exec. A folder handed over by plain name is logged as "by
        // name", which fails the exact comparisons in the tests.
        txmtest::PlaceTool("/usr/terv/bin/tervacltool",
                           "#!/bin/sh\n"
                           "case \"$2\" in /proc/self/fd/*) echo \"$1 $(readlink \"$2\")\" ;;\n"
                           "  *) echo \"$1 by name $2\" ;; esac >> /tmp/tervacltool.log\n"
                           "exit $(cat /tmp/tervacltool.status 2>/dev/null || echo 0)\n");
        txmtest::MakeDirs("/volume1/a");
        txmtest::WriteFile("/volume1/a/b.txt", "data");
        // Under this mask a plain mkdir with 0777 ends up as 0755, so the tests that expect 0777
        // show that the mode is set whatever the mask is.
        umask(022);
    }

    static std::string AclCalls() { return txmtest::ReadFileOr(kAclLog, ""); }

    // Gives 0 when the path can't be read, which matches no expected mode. The mask keeps the
    // setuid, setgid and sticky bits, so a stray one fails the comparison as well.
    static mode_t Mode(const std::string &path)
    {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
};

TEST_F(EADir, MkdirMakesAnOpenDirectoryWithTheAclOnce)
{
    ASSERT_EQ(TERVEAMkdir(0, "/volume1/a/@eaDir"), 0);
    EXPECT_EQ(Mode("/volume1/a/@eaDir"), 0777u);
    EXPECT_EQ(AclCalls(), "-set-eadir-acl /volume1/a/@eaDir\n");
    // A folder that already exists is a success, and the unchanged log shows that the tool did not
    // run a second time.
    ASSERT_EQ(TERVEAMkdir(0, "/volume1/a/@eaDir"), 0);
    EXPECT_EQ(AclCalls(), "-set-eadir-acl /volume1/a/@eaDir\n");

    ASSERT_EQ(TERVEAMkdir(1, "/volume1/a/@eaDir/b.txt"), 0);
    EXPECT_EQ(Mode("/volume1/a/@eaDir/b.txt"), 0777u);
    EXPECT_EQ(AclCalls(), "-set-eadir-acl /volume1/a/@eaDir\n-set-eadir-acl /volume1/a/@eaDir/b.txt\n");
}

TEST_F(EADir, MkdirFailures)
{
    // The script exits with this 3, which must come back as a failed call and not be ignored after
    // a successful mkdir.
    txmtest::WriteFile(kAclStatus, "3");
    EXPECT_EQ(TERVEAMkdir(0, "/volume1/a/@eaDir"), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_EXEC_FAILED);

    // The status file still says 3, yet the error reported is the one of mkdir.
    EXPECT_EQ(TERVEAMkdir(0, "/volume1/missing/@eaDir"), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_MKDIR_FAILED);
    EXPECT_EQ(TERVEAMkdir(1, "@eaDir"), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);

    // Emptied first, so that the message can come only from the call with the null path.
    txmtest::SyslogClear();
    EXPECT_EQ(TERVEAMkdir(0, nullptr), -1);
    EXPECT_TRUE(txmtest::SyslogContains("Invaild Argument (((void *)0) != szEADirPath)=[0]"));
}

TEST_F(EADir, MkdirWorksAsRootForAnotherUserAndGivesTheUserBack)
{
    // User 1 gets no write permission from this mode, so the folder can be made only with root's
    // rights.
    ASSERT_EQ(chmod("/volume1/a", 0755), 0);
    {
        txmtest::EffectiveUser user(1);
        ASSERT_TRUE(user.ok());
        ASSERT_EQ(TERVEAMkdir(0, "/volume1/a/@eaDir"), 0);
        // Has to be checked inside the block: the call itself must restore the caller's user,
        // before the guard's scope ends.
        EXPECT_EQ(geteuid(), 1u);
    }
    struct stat st {};
    ASSERT_EQ(stat("/volume1/a/@eaDir", &st), 0);
    // Owner 0 shows that the folder was made as root, not as user 1.
    EXPECT_EQ(st.st_uid, 0u);
}

TEST_F(EADir, OpenWithCreateMakesTheDirectoriesOfItsLayout)
{
    int fd = TERVEAOpen(TERV_EA_LAYOUT_FLAT, "/volume1/a/b.txt", TERV_EA_STREAM_NAME, O_RDWR | O_CREAT);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_TRUE(tlibc::ExistsNoFollow("/volume1/a/@eaDir/b.txt@TervEAStream"));
    EXPECT_EQ(AclCalls(), "-set-eadir-acl /volume1/a/@eaDir\n");

    // The flat open above has already made "@eaDir", so this layout adds one folder below it and
    // one line to the log.
    fd = TERVEAOpen(TERV_EA_LAYOUT_DIR, "/volume1/a/b.txt", TERV_EA_STREAM_NAME, O_RDWR | O_CREAT);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_TRUE(tlibc::ExistsNoFollow("/volume1/a/@eaDir/b.txt/TervEAStream"));
    EXPECT_EQ(AclCalls(), "-set-eadir-acl /volume1/a/@eaDir\n-set-eadir-acl /volume1/a/@eaDir/b.txt\n");
}

TEST_F(EADir, OpenOfAMissingFlatStreamFailsWithoutCreate)
{
    // Cleared so that an ENOENT left over from earlier can't pass for this call's result.
    errno = 0;
    EXPECT_EQ(TERVEAOpen(TERV_EA_LAYOUT_FLAT, "/volume1/a/b.txt", TERV_EA_STREAM_NAME, O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(tlibc::ExistsNoFollow("/volume1/a/@eaDir"));

    txmtest::WriteFile("/volume1/a/@eaDir/b.txt@TervEAStream", "s");
    int fd = TERVEAOpen(TERV_EA_LAYOUT_FLAT, "/volume1/a/b.txt", TERV_EA_STREAM_NAME, O_RDONLY);
    ASSERT_GE(fd, 0);
    char c = 0;
    EXPECT_EQ(read(fd, &c, 1), 1);
    EXPECT_EQ(c, 's');
    close(fd);
}

TEST_F(EADir, OpenOfACompanionNeverCreatesIt)
{
    errno = 0;
    // The last argument 1 selects the companion "._b.txt" in place of a stream file; O_CREAT is
    // passed on purpose and must have no effect.
    EXPECT_EQ(TERVEAOpenEx(TERV_EA_LAYOUT_FLAT, "/volume1/a/b.txt", TERV_EA_STREAM_NAME, O_RDWR | O_CREAT, 1), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_FILE_NOT_FOUND);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(tlibc::ExistsNoFollow("/volume1/a/._b.txt"));

    txmtest::WriteFile("/volume1/a/._b.txt", "ad");
    int fd = TERVEAOpenEx(TERV_EA_LAYOUT_FLAT, "/volume1/a/b.txt", TERV_EA_STREAM_NAME, O_RDONLY, 1);
    EXPECT_GE(fd, 0);
    close(fd);
    // The companion exists by now, so the refusal is due to the mode 2 alone.
    EXPECT_EQ(TERVEAOpenEx(TERV_EA_LAYOUT_FLAT, "/volume1/a/b.txt", TERV_EA_STREAM_NAME, O_RDONLY, 2), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

// The results tell the causes apart: -1 for an empty path, -2 for a name without "._", -3 for a
// companion that is missing or lacks the magic, -4 for one with no object beside it.
TEST_F(EADir, CompanionCheck)
{
    const std::string magic(kAppleDoubleMagic, 4);
    txmtest::WriteFile("/volume1/a/._b.txt", magic + "rest");
    txmtest::WriteFile("/volume1/a/._gone", magic);
    txmtest::WriteFile("/volume1/a/._", magic);
    txmtest::WriteFile("/volume1/a/._short", std::string("\x00\x05", 2));
    // The objects "short" and "plain" exist so that their companions fail for their content, not
    // for a missing object.
    txmtest::WriteFile("/volume1/a/short", "");
    txmtest::WriteFile("/volume1/a/._plain", std::string("\x00\x05\x16\x08", 4));
    txmtest::WriteFile("/volume1/a/plain", "");
    txmtest::WriteFile("/volume1/a/._link", magic);
    ASSERT_EQ(symlink("/volume1/a/nowhere", "/volume1/a/link"), 0);
    // Holds the right magic, so only its name can be the reason for -2.
    txmtest::WriteFile("/volume1/a/b2.txt", magic);
    struct Case {
        const char *path;
        int want;
    };
    // "._missing" has neither a companion nor an object and gives -3, not -4: the companion's
    // content counts before the object is looked for.
    const Case cases[] = {
        {"/volume1/a/._b.txt", 0},
        {"/volume1/a/._link", 0},        // a dangling link is still an object
        {"/volume1/a/b2.txt", -2},
        {"/volume1/a/._short", -3},
        {"/volume1/a/._plain", -3},
        {"/volume1/a/._missing", -3},
        {"/volume1/a/._gone", -4},
        {"/volume1/a/._", -4},
        {"", -1},
    };
    for (const auto &c : cases) EXPECT_EQ(TERVEACheckAdFile(c.path), c.want) << c.path;
    // With no folder in the path, the object has to be found in the working directory.
    ASSERT_EQ(chdir("/volume1/a"), 0);
    EXPECT_EQ(TERVEACheckAdFile("._b.txt"), 0);
}

}  // namespace
