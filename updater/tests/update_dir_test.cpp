// Which update folders only root can change: the folder and every folder
// above it, with sticky folders counting for root's entries in them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <ostream>
#include <string>

#include "../src/update_file.h"
#include "tlibc_file_util.h"
#include "txm_test.h"

namespace {

// Checks on real folders and files, changed with chmod and chown, that the updater trusts only
// what root alone can change. Each row of a table starts from the chain /run/top/upd@te in root's
// 0755 form, alters modes or owners, and states whether UpdateDirIsRoots accepts the folder and,
// if not, which folder the log blames. A second test enters a folder and hands bare file names to
// the file helpers, which must treat a file of another user, or one open to writes, as absent.
// Both tests clear the syslog after their setup and return to "/" at the end.
struct Chain {
    const char *what;
    std::function<int()> arrange;  // on "/run/top/upd@te", made root's 0755
    bool roots;
    const char *logged;  // the folder named in the refusal
};

void PrintTo(const Chain &c, std::ostream *os)
{
    *os << c.what;
}

class UpdateDirChain : public testing::TestWithParam<Chain> {};

TEST_P(UpdateDirChain, CountsOnlyWhenRootAloneCanChangeIt)
{
    const Chain &c = GetParam();
    const std::string dir = "/run/top/upd@te";
    txmtest::MakeDirs(dir, 0755);
    ASSERT_EQ(chmod("/run/top", 0755), 0);
    // Nonzero when a chmod or chown of the row failed, so a broken setup stops here instead of
    // being judged as a folder.
    ASSERT_EQ(c.arrange(), 0);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    txmtest::SyslogClear();

    EXPECT_EQ(updt::UpdateDirIsRoots(dir.c_str()), c.roots);
    ASSERT_EQ(chdir("/"), 0);
    if (c.roots) {
        EXPECT_TRUE(txmtest::SyslogMessages().empty());
    } else {
        EXPECT_TRUE(txmtest::SyslogContains(std::string("update folder /run/top/upd@te: ") + c.logged));
    }
}

// With /run/top at 01777 anyone may add entries, but the sticky bit keeps others from renaming or
// removing root's upd@te; once uid 65534 owns upd@te, that user can change it, so the row is
// refused. At 0777 without the bit, anyone could swap the folder although its own mode is still
// 0755. The "||" yields 0 only when both calls succeed.
INSTANTIATE_TEST_SUITE_P(
    Folders, UpdateDirChain,
    testing::Values(Chain{"RootsOnly", [] { return 0; }, true, ""},
                    Chain{"StickyAboveRootsFolder", [] { return chmod("/run/top", 01777); }, true, ""},
                    Chain{"StickyAboveAnotherUsersFolder",
                          [] { return chmod("/run/top", 01777) || chown("/run/top/upd@te", 65534, 65534); }, false,
                          "/run/top/upd@te of uid 65534"},
                    Chain{"OpenAbove", [] { return chmod("/run/top", 0777); }, false, "/run/top of uid 0 with mode 0777"},
                    Chain{"GroupMayWriteIt", [] { return chmod("/run/top/upd@te", 0775); }, false,
                          "/run/top/upd@te of uid 0 with mode 0775"},
                    // A sticky update folder still lets others add files.
                    Chain{"StickyItself", [] { return chmod("/run/top/upd@te", 01777); }, false,
                          "/run/top/upd@te of uid 0 with mode 1777"},
                    Chain{"AnotherUsersAbove", [] { return chown("/run/top", 65534, 65534); }, false,
                          "/run/top of uid 65534"}),
    [](const testing::TestParamInfo<Chain> &info) { return info.param.what; });

// Of the files in it, only root's own that no one else may write count.
TEST(UpdateFile, OfAnotherUserOrOpenToWritesIsMissing)
{
    txmtest::MakeDirs("/run/upd", 0755);
    ASSERT_EQ(chdir("/run/upd"), 0);
    txmtest::WriteFile("own", "image\n", 0644);
    txmtest::WriteFile("theirs", "image\n", 0644);
    ASSERT_EQ(chown("theirs", 65534, 65534), 0);
    txmtest::WriteFile("open", "image\n", 0644);
    // chmod is not narrowed by the umask, so the write bits for group and others are surely set.
    ASSERT_EQ(chmod("open", 0666), 0);
    txmtest::SyslogClear();

    std::string text;
    // Root's 0644 file must pass, which ties the refusals below to owner and mode alone.
    EXPECT_TRUE(updt::IsUpdateFile("own"));
    EXPECT_TRUE(updt::ReadUpdateFile("own", text));
    for (const char *name : {"theirs", "open"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(updt::IsUpdateFile(name));
        EXPECT_FALSE(updt::ReadUpdateFile(name, text));
        // Checked straight after the failed read, before the copy below can change errno.
        EXPECT_EQ(errno, EPERM);
        EXPECT_FALSE(updt::CopyUpdateFile(name, "/run/copied"));
        // A refused copy must not leave even an empty target behind.
        EXPECT_FALSE(tlibc::ExistsNoFollow("/run/copied"));
    }
    EXPECT_TRUE(txmtest::SyslogContains("theirs of uid 65534 with mode 0644 may be changed by others, taken for missing"));
    EXPECT_TRUE(txmtest::SyslogContains("open of uid 0 with mode 0666 may be changed by others, taken for missing"));
    ASSERT_EQ(chdir("/"), 0);
}

}  // namespace
