// Links that a share user plants in a share's metadata ("@eaDir", the
// per-object folders, stream and queue files, "@tmp/@eaDir") lead root's
// metadata work nowhere: nothing of root's is made, written, chmodded or
// removed, and the call fails as a failed open.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>

#include "../src/ea_walk.h"
#include "account_test_util.h"
#include "terv_index.h"
#include "terv_share.h"
#include "terv_share_move.h"
#include "tlibc_err.h"
#include "tlibc_file_util.h"
#include "tlibc_raii.h"
#include "txm_clock.h"
#include "txm_stand_in.h"
#include "txm_test.h"

namespace {

constexpr const char *kRootDir = "/etc/rootdir";
constexpr const char *kVictim = "/etc/victim.conf";
constexpr const char *kQueue = "/volume1/@eaDir/docs/TERV@file_index_queue";

// A link made by `nobody`, as a share user could.
void PlantLink(const std::string &at, const char *target)
{
    const std::string rc =
        txmtest::RunAsUser(65534, 65534, [&] { return std::string(symlink(target, at.c_str()) == 0 ? "" : "no link"); });
    ASSERT_EQ(rc, "") << at;
}

// The share "docs" with a file index, its folders open to all as they are
// on the system, and root's 0700 folder and 0600 file beside them.
class MetaLinks : public accounttest::AccountFilesTest {
protected:
    void SetUp() override
    {
        AccountFilesTest::SetUp();
        txmtest::WriteFile("/etc.defaults/tervinfo.conf", "supportfileindex=\"yes\"\n");
        txmtest::WriteFile(TERV_SMB_CONF, "[global]\n\tworkgroup = WG\n"
                                          "[docs]\n\tpath = /volume1/docs\n\tfileindex = yes\n");
        txmtest::WriteFile("/volume1/docs/cron.d", "user's");
        txmtest::WriteFile("/volume1/docs/jobs", "user's");
        txmtest::WriteFile("/volume1/docs/@eaDir/docs-note", "other object's");
        // Made as the system makes them, after the files (which reset them).
        for (const char *dir : {"/volume1/docs", "/volume1/docs/@eaDir", "/volume1/@eaDir", "/volume1/@eaDir/docs",
                                "/volume1/@tmp"}) {
            txmtest::MakeDirs(dir, 0777);
        }
        txmtest::PlaceStandIn("/usr/terv/bin/tervacltool");
        txmtest::MakeDirs(kRootDir, 0700);
        txmtest::WriteFile(std::string(kRootDir) + "/sentinel", "root's", 0600);
        txmtest::WriteFile(std::string(kRootDir) + "/jobs/keep", "root's", 0600);
        txmtest::WriteFile(kVictim, "secret=1\n", 0600);
        umask(022);
    }

    static txmtest::TreeSnapshot RootsFiles() { return txmtest::SnapshotTree({kRootDir, kVictim}); }
};

TEST_F(MetaLinks, NothingOutsideTheShareIsTouched)
{
    const int rw = O_RDWR | O_CREAT;
    const auto open0 = [rw] { return TERVEAOpen(TERV_EA_LAYOUT_DIR, "/volume1/docs/cron.d", "TervEAStream", rw); };
    const auto open1 = [rw] { return TERVEAOpen(TERV_EA_LAYOUT_FLAT, "/volume1/docs/cron.d", "TervEAStream", rw); };
    const auto read1 = [] { return TERVEAOpen(TERV_EA_LAYOUT_FLAT, "/volume1/docs/cron.d", "TervEAStream", O_RDWR); };
    const auto remove = [] { return TERVEARemove("/volume1/docs/jobs", 2, nullptr); };
    const auto mkdir1 = [] { return TERVEAMkdir(1, "/volume1/docs/@eaDir/cron.d"); };
    const auto queue = [] {
        TERVIndexFindexAdd("/volume1/docs/a;b>c", nullptr, TERV_FINDEX_COPIED);
        return -1;
    };
    // The share is parked in a fresh folder of root's with its metadata, so
    // nothing planted in "@tmp" is used.
    const auto aside = [] {
        char buf[4096];
        return TERVShareMove2Tmp("/volume1/docs", buf, sizeof buf);
    };
    struct Case {
        const char *what;
        std::string at;      // the name the user turns into a link
        const char *target;  // what it leads to
        std::function<int()> call;
        int want;          // the call's result
        bool removeFirst;  // the name held a folder of the share's metadata
        bool refused = true;  // a link on the way is refused; one where the
                              // call makes nothing is left as it is
        const char *logged = "refused";  // one at a name of root's own is set aside
    };
    const std::string ea = "/volume1/docs/@eaDir";
    const Case cases[] = {
        {"\"@eaDir\", per-file stream made", ea, kRootDir, open0, -1, true},
        {"\"@eaDir\", flat stream made", ea, kRootDir, open1, -1, true},
        {"\"@eaDir\", folders made", ea, kRootDir, mkdir1, -1, true},
        {"\"@eaDir\", removal", ea, kRootDir, remove, -1, true},
        {"per-file folder, stream made", ea + "/cron.d", kRootDir, open0, -1, false},
        // The per-file folder cannot be opened: 0 as for a failed open.
        {"per-file folder, removal", ea + "/jobs", "/etc/rootdir/jobs", remove, 0, false},
        {"per-file stream file", ea + "/cron.d/TervEAStream", kVictim, open0, -1, false},
        {"flat stream file, created", ea + "/cron.d@TervEAStream", kVictim, open1, -1, false},
        {"flat stream file, opened", ea + "/cron.d@TervEAStream", kVictim, read1, -1, false},
        {"file-index queue", kQueue, kVictim, queue, -1, false, true, "set aside as"},
        {"share's metadata folder, queue", "/volume1/@eaDir/docs", kRootDir, queue, -1, true},
        {"\"@tmp/@eaDir\", share set aside", "/volume1/@tmp/@eaDir", kRootDir, aside, 0, false, false},
        {"stream set aside", "/volume1/@tmp/@eaDir/docs.1700000123@TervEAStream", kVictim, aside, 0, false, false},
    };
    txmtest::FixedClock clock(1700000123);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const char *dir : {"/volume1/docs/@eaDir", "/volume1/@eaDir"}) txmtest::RemoveAll(dir);
        txmtest::WriteFile("/volume1/docs/@eaDir/docs-note", "other object's");
        for (const char *dir : {"/volume1/docs/@eaDir", "/volume1/@eaDir", "/volume1/@eaDir/docs"}) {
            txmtest::MakeDirs(dir, 0777);
        }
        if (c.removeFirst) txmtest::RemoveAll(c.at);
        if (c.at == ea + "/cron.d/TervEAStream") txmtest::MakeDirs(ea + "/cron.d", 0777);
        if (c.at.rfind("/volume1/@tmp/@eaDir/", 0) == 0) {
            txmtest::RemoveAll("/volume1/@tmp");
            txmtest::MakeDirs("/volume1/docs", 0777);
            txmtest::MakeDirs("/volume1/@tmp/@eaDir", 0777);
        }
        if (c.at.rfind("/volume1/@tmp/@eaDir", 0) == 0) {
            txmtest::WriteFile("/volume1/@eaDir/docs@TervEAStream", "share's stream");
            txmtest::WriteFile("/volume1/@eaDir/docs/TERV@note", "share's");
        }
        PlantLink(c.at, c.target);
        const auto before = RootsFiles();
        txmtest::SyslogClear();
        errno = 0;
        const int rc = c.call();
        const int err = errno;
        // A descriptor would be root's file handed out.
        if (rc > 2) close(rc);
        EXPECT_EQ(rc, c.want) << strerror(err);
        EXPECT_EQ(RootsFiles(), before);
        EXPECT_EQ(txmtest::SyslogContains(c.logged), c.refused);
        if (!c.refused) {
            struct stat st {};
            EXPECT_TRUE(lstat(c.at.c_str(), &st) == 0 && S_ISLNK(st.st_mode));
            // The share's stream went with it into the parking folder.
            int parked = 0;
            for (const auto &[path, content] : txmtest::ReadFiles({"/volume1/@tmp"})) {
                if (content == "share's stream" && path.find("/@eaDir/docs@TervEAStream") != std::string::npos) ++parked;
            }
            EXPECT_EQ(parked, 1);
        }
        txmtest::RemoveAll(c.at);
    }
}

// A carried stream file replaces a link at its target, planted before the
// carry or while root carries, and never writes through it.
TEST_F(MetaLinks, ACarryReplacesALinkAtItsTarget)
{
    txmtest::MountTmpfs("/volume2", 1024);
    txmtest::MakeDirs("/volume2/@eaDir", 0777);
    txmtest::MakeDirs("/volume1/docs/@eaDir", 0777);
    struct Case {
        const char *what;
        const char *to;
        bool move;
    };
    const Case cases[] = {
        {"copy", "/volume1/@eaDir/docs", false},
        {"move across file systems", "/volume2/@eaDir", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        txmtest::WriteFile("/volume1/docs/@eaDir/stream", "share's stream");
        const std::string at = std::string(c.to) + "/stream";
        PlantLink(at, kVictim);
        const auto before = RootsFiles();
        tlibc::Fd from(open("/volume1/docs/@eaDir", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        tlibc::Fd to(open(c.to, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        tlibc::Fd carried(terv_share::MetaCarryFile(from.get(), "stream", to.get(), "stream", c.move));
        EXPECT_GE(carried.get(), 0) << strerror(errno);
        EXPECT_EQ(RootsFiles(), before);
        struct stat st {};
        EXPECT_TRUE(lstat(at.c_str(), &st) == 0 && S_ISREG(st.st_mode));
        EXPECT_EQ(txmtest::ReadFileOr(at, ""), "share's stream");
        EXPECT_EQ(tlibc::ExistsNoFollow("/volume1/docs/@eaDir/stream"), !c.move);
    }

    // nobody plants the link again and again while root carries.
    txmtest::OtherUser planter(65534, 65534, txmtest::OtherUser::Rounds{[] {
        return symlink(kVictim, "/volume1/@eaDir/docs/stream") == 0;
    }});
    const auto before = RootsFiles();
    tlibc::Fd from(open("/volume1/docs/@eaDir", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    tlibc::Fd to(open("/volume1/@eaDir/docs", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < end) {
        tlibc::Fd carried(terv_share::MetaCarryFile(from.get(), "stream", to.get(), "stream", false));
    }
    const std::string planted = planter.Stop();
    EXPECT_EQ(planted.rfind("child:", 0), std::string::npos) << planted;
    EXPECT_EQ(RootsFiles(), before);
}

// The owner of what lies in the metadata is no reason to refuse it: share
// users' programs make "@eaDir" and write streams there.
TEST_F(MetaLinks, AUsersOwnFoldersAreUsed)
{
    txmtest::RemoveAll("/volume1/docs/@eaDir");
    const std::string made = txmtest::RunAsUser(65534, 65534, [] {
        return std::string(mkdir("/volume1/docs/@eaDir", 0777) == 0 && mkdir("/volume1/docs/@eaDir/cron.d", 0777) == 0
                               ? ""
                               : "no folder");
    });
    ASSERT_EQ(made, "");
    tlibc::Fd fd(TERVEAOpen(TERV_EA_LAYOUT_DIR, "/volume1/docs/cron.d", "TervEAStream", O_RDWR | O_CREAT));
    ASSERT_GE(fd.get(), 0) << strerror(errno);
    EXPECT_EQ(write(fd.get(), "x", 1), 1);
    EXPECT_EQ(txmtest::ReadFile("/volume1/docs/@eaDir/cron.d/TervEAStream"), "x");
    TERVIndexFindexAdd("/volume1/docs/a;b>c", nullptr, TERV_FINDEX_COPIED);
    EXPECT_EQ(txmtest::ReadFileOr(kQueue, ""), "a:a;b>c\n");
    EXPECT_EQ(TERVEARemove("/volume1/docs/cron.d", 2, nullptr), 0);
    EXPECT_FALSE(tlibc::ExistsNoFollow("/volume1/docs/@eaDir/cron.d"));
}

}  // namespace
