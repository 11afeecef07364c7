// Private stage folders: only the caller's own folder that no one else may
// enter or read counts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "tlibc_raii.h"
#include "tlibc_stage_folder.h"
#include "txm_test.h"

namespace {

TEST(StageFolder, OnlyTheCallersFolderClosedToAllOthersIsPrivate)
{
    struct Case {
        mode_t mode;
        uid_t owner;
        bool isPrivate;
    };
    // Most refused modes open a single right to the group or to others, so a check that forgot one
    // of these bits would let its case through. The last case has the right mode and fails by its
    // owner alone.
    const Case cases[] = {
        {0700, 0, true},      {0750, 0, false}, {0705, 0, false}, {0740, 0, false},
        {0704, 0, false},     {0710, 0, false}, {0770, 0, false}, {0701, 0, false},
        {0700, 65534, false},
    };
    txmtest::MakeDirs("/tmp/stages", 0755);
    tlibc::Fd dir(open("/tmp/stages", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(dir.get(), 0);
    for (const Case &c : cases) {
        char what[32];
        snprintf(what, sizeof what, "0%o of uid %u", static_cast<unsigned>(c.mode), static_cast<unsigned>(c.owner));
        SCOPED_TRACE(what);
        ASSERT_EQ(mkdir("/tmp/stages/stage", 0700), 0);
        // The mode given to mkdir is cut by the umask; chmod sets exactly the bits of the case.
        ASSERT_EQ(chmod("/tmp/stages/stage", c.mode), 0);
        ASSERT_EQ(chown("/tmp/stages/stage", c.owner, c.owner), 0);
        // Cleared so that the EPERM below can't be left over from an earlier call.
        errno = 0;
        tlibc::Fd opened(tlibc::OpenPrivateFolderAt(dir.get(), "stage", true));
        EXPECT_EQ(opened.get() >= 0, c.isPrivate);
        if (!c.isPrivate) {
            EXPECT_EQ(errno, EPERM);
        }
        // The next round's mkdir fails if the folder is still there. Removing it works although
        // opened may still hold it.
        ASSERT_EQ(rmdir("/tmp/stages/stage"), 0);
    }
}

}  // namespace
