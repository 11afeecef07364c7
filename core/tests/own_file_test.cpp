// A file this system makes at a fixed name in "/tmp" and reads back: root's
// own, 0644 whatever the umask, set back to 0644 when others may write it,
// and never set aside for its mode.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "tlibc_fixed_path.h"
#include "txm_test.h"

namespace {

constexpr const char *kName = "/tmp/own";

TEST(MakeOwnFile, RootsFileWithItsContentAndNoWriteForOthers)
{
    struct Case {
        const char *what;
        std::function<void()> make;
        mode_t mode;          // afterwards
        const char *content;  // afterwards
        bool setAside;
    };
    // Gives a maker for a file of our own in the given mode. The mode is captured by value, as the
    // inner lambda runs long after this call has returned.
    const auto own = [](mode_t mode) {
        return [mode] {
            txmtest::WriteFile(kName, "mine");
            ASSERT_EQ(chmod(kName, mode), 0);
        };
    };
    const Case cases[] = {
        {"nothing there", [] {}, 0644, "", false},
        {"own file others may write", own(0666), 0644, "mine", false},
        {"own file the group may write", own(0664), 0644, "mine", false},
        {"own file only root may read", own(0600), 0600, "mine", false},
        {"another user's file",
         [] {
             txmtest::WriteFile(kName, "theirs", 0644);
             ASSERT_EQ(chown(kName, 65534, 65534), 0);
         },
         0644, "", true},
        {"link", [] { ASSERT_EQ(symlink("/etc/passwd", kName), 0); }, 0644, "", true},
        {"FIFO", [] { ASSERT_EQ(mkfifo(kName, 0666), 0); }, 0644, "", true},
    };
    // With this umask a file created with 0644 would end up 0600, so the first case passes only if
    // MakeOwnFile gets round the umask.
    const mode_t old = umask(077);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The pattern also clears files set aside by the case before, which the count below would
        // find.
        txmtest::RunShell(std::string("rm -rf ") + kName + "*");
        c.make();
        ASSERT_TRUE(tlibc::MakeOwnFile(kName, 0644)) << strerror(errno);
        struct stat st {};
        // lstat, because stat would follow a leftover link to /etc/passwd and report a regular
        // file of root's.
        ASSERT_EQ(lstat(kName, &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(txmtest::ReadFile(kName), c.content);
        // -d lists a set-aside entry itself, one line each; when the pattern matches nothing the
        // output is empty.
        const auto aside = txmtest::RunShell(std::string("ls -d ") + kName + ".foreign.* 2>/dev/null").out;
        EXPECT_EQ(txmtest::Lines(aside).size(), c.setAside ? 1u : 0u) << aside;
    }
    umask(old);
}

}  // namespace
