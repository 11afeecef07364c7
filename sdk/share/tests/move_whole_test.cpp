// Moves of share folders lose nothing: every entry is whole at its source or
// at its destination, and a move that left anything behind fails and says
// so. Faults at the calls of the copy, conditions of the volumes, and trees
// deeper than the descriptors or the stack allow.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "copy_test_util.h"
#include "ea_test_util.h"
#include "terv_copy.h"
#include "terv_share_move.h"
#include "tlibc_err.h"
#include "tlibc_path_beneath.h"
#include "txm_fault.h"
#include "txm_test.h"

namespace {

using Files = std::map<std::string, std::string>;

// The tests put a separate volume at "/volumeUSB1", so source and destination lie on different
// file systems. A rename between them fails with EXDEV, and the moves have to copy and then
// remove.
constexpr const char *kSrc = "/volume1/docs";
constexpr const char *kDst = "/volumeUSB1/docs";

// The share: files of root's and of another user, a subfolder, a stream.
const Files kShare = {{"report.txt", std::string(20000, 'r')},
                      {"theirs", "another user's file"},
                      {"sub/notes", "notes"},
                      {"sub/deeper/list", std::string(70000, 'l')}};

std::string At(const char *root, const std::string &rel)
{
    return std::string(root) + "/" + rel;
}

// Lays the same start state for each row. Both "@tmp" folders go too, since a failed or killed
// move may have left a parked share there that the next row would take for its own. The ASSERT at
// the end leaves only this function, not the test that called it.
void LayShare()
{
    txmtest::RemoveAll(kSrc);
    txmtest::RemoveAll(kDst);
    txmtest::RemoveAll("/volumeUSB1/@tmp");
    txmtest::RemoveAll("/volume1/@tmp");
    for (const auto &[rel, text] : kShare) txmtest::WriteFile(At(kSrc, rel), text);
    EXPECT_EQ(chown(At(kSrc, "theirs").c_str(), copytest::kNobody, copytest::kNobody), 0);
    // The stream is not in kShare, so loops over kShare miss it and StreamAt has to check it.
    ASSERT_TRUE(eatest::WriteValues(At(kSrc, "@eaDir/report.txt@TervEAStream").c_str(), {{"tag", "red"}}));
}

// True only if the stream is there and holds exactly the one value tag=red. A stream file that
// exists with missing, other or further values counts as not moved.
bool StreamAt(const char *root)
{
    return tlibc::ExistsNoFollow(At(root, "@eaDir/report.txt@TervEAStream")) &&
           eatest::Values(At(root, "@eaDir/report.txt@TervEAStream").c_str()) ==
               std::map<std::string, std::string>{{"tag", "red"}};
}

// Every entry whole at the source or at the destination; a move that says 0
// has all of them at the destination and none left at the source.
void ExpectNothingLost(const std::string &row, const txmtest::SaveResult *saved)
{
    // Starts from the stream and is narrowed by each file below, so one entry that is not whole at
    // the destination makes it false.
    bool allMoved = StreamAt(kDst);
    for (const auto &[rel, text] : kShare) {
        // The whole text is compared, so a copy cut short counts as absent: 4096 of the 20000
        // bytes of report.txt are not the file. Being at both places is allowed, as when a move
        // stops between copying an entry and removing its source.
        const bool atSrc = txmtest::ReadFileOr(At(kSrc, rel), "") == text;
        const bool atDst = txmtest::ReadFileOr(At(kDst, rel), "") == text;
        EXPECT_TRUE(atSrc || atDst) << row << ": " << rel << " is in neither place";
        allMoved = allMoved && atDst;
    }
    EXPECT_TRUE(StreamAt(kSrc) || StreamAt(kDst)) << row << ": the stream is in neither place";
    // A null `saved` means there is no result to judge: the process was killed, or the caller has
    // checked result and code itself. The checks above hold in either case.
    if (saved == nullptr) return;
    if (saved->result == 0) {
        EXPECT_TRUE(allMoved) << row << ": 0 with entries left";
    } else {
        // A failure has to be exactly -1 and has to leave an error code; a bare -1 would not tell
        // the caller why.
        EXPECT_EQ(saved->result, -1) << row;
        EXPECT_NE(saved->code, 0) << row;
    }
}

// One way to move kSrc to kDst. `run` takes no arguments and gives the move's own result, so the
// tests can put each way through the same conditions after laying the source afresh.
struct Move {
    const char *what;
    std::function<int()> run;
    // Rows with false are skipped where a test expects a refusal before anything is copied.
    bool measures;  // refuses first what it cannot carry
};

TERV_COPY_OPTS MoveOpts()
{
    TERV_COPY_OPTS o{};
    o.blMove = 1;
    return o;
}

const std::vector<Move> &Moves()
{
    static const std::vector<Move> kMoves = {
        {"share move 1 then 2",
         [] {
             TERV_COPY_OPTS o{};
             // The second step runs only after the first gave 0. Otherwise its error code could
             // replace that of the step that failed.
             if (TERVShareMove(kSrc, kDst, SHARE_MOVE_TO_TMP, &o) != 0) return -1;
             return TERVShareMove(kSrc, kDst, SHARE_MOVE_FROM_TMP, nullptr);
         },
         true},
        {"share move 3 (the service move's)", [] { return TERVShareMove(kSrc, kDst, SHARE_MOVE_VIA_TMP, nullptr); },
         true},
        {"share move 8", [] { return TERVShareMove(kSrc, kDst, SHARE_MOVE_DIRECT, nullptr); }, true},
        {"external copy, source not kept", [] { return TERVCopyDirToExternal(kSrc, kDst, 0, nullptr); }, true},
        {"blMove",
         [] {
             TERV_COPY_OPTS o = MoveOpts();
             return TERVCopyFileCopyDirectory(kSrc, kDst, &o);
         },
         false},
    };
    return kMoves;
}

class MoveWhole : public copytest::TwoVolumesTest {
protected:
    void SetUp() override
    {
        TwoVolumesTest::SetUp();
        // usb_ is a member, so it is set up before SetUp runs. A fatal failure here keeps the test
        // body from running without the volume.
        ASSERT_TRUE(usb_.ok());
    }

    eatest::Ext4Volume usb_{"/volumeUSB1"};
};

// Runs each of the five moves against each of the six faults, 30 rows, each on a freshly laid
// share.
TEST_F(MoveWhole, AFaultAtAnyCallLosesNothing)
{
    struct Fault {
        const char *what;
        std::function<txmtest::FaultRun(const txmtest::Save &)> run;
    };
    const std::string list = At(kSrc, "sub/deeper/list");
    const std::vector<Fault> faults = {
        {"EIO at the read of a file",
         [&](const txmtest::Save &s) { return txmtest::RunFailingCall({"read", "EIO", list}, 1, s); }},
        {"ENOSPC at the 2nd write",
         [](const txmtest::Save &s) { return txmtest::RunFailingCall({"write", "ENOSPC"}, 2, s); }},
        {"EMFILE at the 30th open",
         [](const txmtest::Save &s) { return txmtest::RunFailingCall({"openat", "EMFILE"}, 30, s); }},
        {"EMFILE at the 60th open",
         [](const txmtest::Save &s) { return txmtest::RunFailingCall({"openat", "EMFILE"}, 60, s); }},
        {"a failed listing of the subfolder",
         [](const txmtest::Save &s) { return txmtest::RunFailingCall({"getdents64", "EIO", At(kSrc, "sub")}, 1, s); }},
        {"killed at the 3rd write", [](const txmtest::Save &s) { return txmtest::RunKilledAtCall("write", 3, s); }},
    };
    for (const Move &move : Moves()) {
        for (const Fault &fault : faults) {
            const std::string row = std::string(move.what) + ", " + fault.what;
            LayShare();
            const txmtest::FaultRun run = fault.run([&] {
                // The code is read straight after the move, before another call can change it, and
                // goes back together with the result.
                const int rc = move.run();
                return txmtest::SaveResult{rc, TLIBCErrGet()};
            });
            // A fault that was never met proves nothing. If a move came to make fewer than 60
            // opens, for example, its row would fail here instead of passing idly.
            EXPECT_TRUE(run.reached) << row;
            ExpectNothingLost(row, run.returned ? &run.saved : nullptr);
        }
    }
}

TEST_F(MoveWhole, ConditionsThatLeaveEntriesFailTheMove)
{
    // A state of the share that `make` sets up after LayShare, and the error code the refusal has
    // to give.
    struct Condition {
        const char *what;
        std::function<void()> make;
        int code;
    };
    const std::vector<Condition> conditions = {
        // Apparent size: the user's sparse file costs him no blocks.
        {"too little room for a sparse file",
         [] {
             const int fd = open(At(kSrc, "sparse").c_str(), O_WRONLY | O_CREAT, 0644);
             ASSERT_GE(fd, 0);
             // 64 << 20 is 67108864 bytes, 64 MiB of length with no data written.
             ASSERT_EQ(ftruncate(fd, 64 << 20), 0);
             close(fd);
         },
         TLIBC_ERR_NO_SPACE},
        {"a file system mounted below the share",
         [] {
             txmtest::MountTmpfs(At(kSrc, "sub/mnt"), 1024);
             txmtest::WriteFile(At(kSrc, "sub/mnt/remote"), "on its server");
         },
         TLIBC_ERR_PATH_NOT_USABLE},
    };
    for (const Condition &c : conditions) {
        for (const Move &move : Moves()) {
            if (!move.measures) continue;
            const std::string row = std::string(move.what) + ", " + c.what;
            LayShare();
            c.make();
            EXPECT_EQ(move.run(), -1) << row;
            EXPECT_EQ(TLIBCErrGet(), c.code) << row;
            ExpectNothingLost(row, nullptr);
            // The refusal has to come from measuring beforehand: not even the destination folder
            // may have been made.
            EXPECT_FALSE(tlibc::ExistsNoFollow(kDst)) << row << ": copied before the refusal";
            // Only the mount condition makes this file. It has to be unmounted here, since a mount
            // point cannot be removed and the next LayShare clears the whole share.
            if (tlibc::ExistsNoFollow(At(kSrc, "sub/mnt/remote"))) {
                EXPECT_EQ(txmtest::ReadFile(At(kSrc, "sub/mnt/remote")), "on its server") << row;
                EXPECT_EQ(umount(At(kSrc, "sub/mnt").c_str()), 0);
            }
        }
    }

    // A name the destination has already: that entry stays, and says so.
    for (const bool direct : {true, false}) {
        LayShare();
        txmtest::WriteFile(At(kDst, "theirs"), "older");
        TERV_COPY_OPTS o = MoveOpts();
        EXPECT_EQ(direct ? TERVShareMove(kSrc, kDst, SHARE_MOVE_DIRECT, nullptr)
                         : TERVCopyFileCopyDirectory(kSrc, kDst, &o),
                  -1)
            << direct;
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_COPY_FAILED) << direct;
        EXPECT_EQ(txmtest::ReadFile(At(kSrc, "theirs")), kShare.at("theirs")) << direct;
    }

    // A cancel from the progress callback keeps the source whole.
    static int calls;
    for (int mode : {SHARE_MOVE_TO_TMP, SHARE_MOVE_VIA_TMP}) {
        LayShare();
        // `calls` is static so that the callbacks, which capture nothing, can reach it. It keeps
        // its count between modes, and without this reset the second mode would be cancelled
        // before any progress.
        calls = 0;
        TERV_COPY_OPTS c{};
        c.pfnProgress = [](uint64_t, uint64_t) { ++calls; };
        // Gives 0 until the first progress report has raised `calls` to 1, then 1, so the cancel
        // arrives while the copy is under way.
        c.pfnCancel = [] { return calls > 0 ? 1 : 0; };
        EXPECT_EQ(TERVShareMove(kSrc, kDst, mode, &c), -1) << mode;
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_CANCELLED) << mode;
        ExpectNothingLost("cancelled", nullptr);
        EXPECT_TRUE(txmtest::ReadFiles({"/volumeUSB1/@tmp"}).empty()) << mode;
    }
}

// A fifo, a symbolic link and a socket lie in the share, and the move still has to give 0 with the
// ordinary files and the stream carried. Whether the three arrive is not checked.
TEST_F(MoveWhole, WhatAUserLeavesOutByDesignDoesNotStopTheMove)
{
    for (const Move &move : Moves()) {
        LayShare();
        ASSERT_EQ(mkfifo(At(kSrc, "fifo").c_str(), 0666), 0);
        ASSERT_EQ(symlink("/etc/passwd", At(kSrc, "sub/link").c_str()), 0);
        const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        snprintf(addr.sun_path, sizeof addr.sun_path, "%s", At(kSrc, "sock").c_str());
        ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        // Closing the socket does not remove the name that bind made, so the move still meets it.
        close(sock);
        EXPECT_EQ(move.run(), 0) << move.what << std::hex << " 0x" << TLIBCErrGet();
        EXPECT_EQ(txmtest::ReadFileOr(At(kDst, "sub/deeper/list"), ""), kShare.at("sub/deeper/list")) << move.what;
        EXPECT_TRUE(StreamAt(kDst)) << move.what;
    }
}

TEST_F(MoveWhole, AFileRewrittenDuringItsMoveStays)
{
    LayShare();
    static bool appended;
    // Static for the callback's sake, and reset in case the test is repeated in one process.
    appended = false;
    TERV_COPY_OPTS o = MoveOpts();
    // Once the file's bytes are copied, and before it goes.
    o.pfnProgress = [](uint64_t step, uint64_t) {
        // 20000 is the length of report.txt in kShare; the two have to change together. If no
        // report matches, nothing is appended and the check of `appended` below fails.
        if (appended || step != 20000) return;
        appended = true;
        const int fd = open("/volume1/docs/report.txt", O_WRONLY | O_APPEND);
        if (fd < 0) return;
        EXPECT_EQ(write(fd, "+", 1), 1);
        close(fd);
    };
    EXPECT_EQ(TERVCopyFileCopyDirectory(kSrc, kDst, &o), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_COPY_FAILED);
    EXPECT_TRUE(appended);
    // The source now has 20001 bytes and the copy was made from 20000. Removing the source would
    // lose the "+".
    EXPECT_EQ(txmtest::ReadFile(At(kSrc, "report.txt")), kShare.at("report.txt") + "+");
}

// A chain of folders named `name`, `depth` deep below the folder at `top`.
void MakeChain(const std::string &top, int depth, const std::string &name = "a")
{
    // Goes down by descriptor, one name at a time, because the full path soon passes the system's
    // 4096-byte limit: 100000 levels of "/a" are 200000 bytes. Each parent is closed once its
    // child is open, so at most two descriptors are held.
    txmtest::MakeDirs(top);
    int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < depth; ++i) {
        ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0) << i;
        const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        ASSERT_GE(next, 0) << i;
        fd = next;
    }
    close(fd);
}

// Counts the levels that can be opened below `top`. Any failed open ends the count, and a missing
// `top` gives 0, so a chain cut anywhere shows as a smaller number.
int ChainDepth(const std::string &top, const std::string &name = "a")
{
    int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int depth = 0;
    while (fd >= 0) {
        const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        fd = next;
        if (fd >= 0) ++depth;
    }
    return depth;
}

// The soft limit of descriptors for the scope.
class FileLimit {
public:
    explicit FileLimit(rlim_t soft)
    {
        getrlimit(RLIMIT_NOFILE, &was_);
        rlimit now = was_;
        now.rlim_cur = soft;
        // A soft limit may not exceed the hard one, so the hard one is raised along with it, which
        // needs privilege.
        if (now.rlim_max < soft) now.rlim_max = soft;
        EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &now), 0);
    }
    // Puts back both limits. The object therefore has to live only around the call under test, so
    // that later checks are not starved of descriptors.
    ~FileLimit() { setrlimit(RLIMIT_NOFILE, &was_); }
    FileLimit(const FileLimit &) = delete;
    FileLimit &operator=(const FileLimit &) = delete;

private:
    rlimit was_{};
};

// Chains on memory volumes, where folders cost no blocks.
class DeepChains : public testing::Test {
protected:
    void SetUp() override { txmtest::MountTmpfs("/volumeUSB1", 256 * 1024); }
    // Unmounting drops whatever a test left at the destination.
    void TearDown() override { umount("/volumeUSB1"); }
};

TEST_F(DeepChains, RemovedWholeAtSixtyFourDescriptors)
{
    MakeChain("/volume1/deep", 100000);
    txmtest::WriteFile("/volume1/deep/a/a/a/file", "x");
    {
        FileLimit limit(64);
        // This function gives 1 for success, unlike the moves, which give 0. Holding one
        // descriptor per level would run out within the first 64 of the 100000 levels.
        EXPECT_EQ(SHAREIRemoveDir("/volume1/deep", 0), 1);
    }
    EXPECT_FALSE(tlibc::ExistsNoFollow("/volume1/deep"));
}

// Past the copy's 4096-byte paths nothing is copied: a move of a chain
// fails and keeps the source whole.
void ExpectChainKept(const std::string &row, int rc, int depth, const std::string &name)
{
    EXPECT_EQ(rc, -1) << row;
    // Reads the error code the move left, so callers must make no other call that could set it
    // between the move and this function.
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_COPY_FAILED) << row;
    EXPECT_EQ(ChainDepth(kSrc, name), depth) << row;
    EXPECT_TRUE(txmtest::ReadFiles({"/volumeUSB1/@tmp"}).empty()) << row;
    FileLimit limit(64);
    // Clears the source for the next row, and so has to follow the depth check. It is also checked
    // itself, as a removal of the whole chain at 64 descriptors.
    ASSERT_EQ(SHAREIRemoveDir(kSrc, 0), 1) << row;
    txmtest::RemoveAll(kDst);
}

TEST_F(DeepChains, CopiedOrMovedWholeOrNotAtAllAtSixtyFourDescriptors)
{
    // Long names: the copy goes 40 levels deep, far past 64 descriptors
    // at three a level.
    const std::string name(100, 'n');
    for (const Move &move : Moves()) {
        // Each level adds 101 bytes to the path, so 4096 bytes hold about 40 of the 3000 levels,
        // and 40 levels at three descriptors each would need 120.
        MakeChain(kSrc, 3000, name);
        int rc;
        {
            FileLimit limit(64);
            rc = move.run();
        }
        ExpectChainKept(move.what, rc, 3000, name);
    }
}

TEST_F(DeepChains, CopiedOrMovedWholeOrNotAtAllPastTheStack)
{
    // One-letter names: the copy goes 2,000 levels deep. At a high limit the
    // stack, not the descriptors, is what the depth tests.
    MakeChain(kSrc, 10000);
    int rc;
    {
        // 2,000 levels at three descriptors each need about 6000, well below 20000.
        FileLimit limit(20000);
        rc = TERVShareMove(kSrc, kDst, SHARE_MOVE_VIA_TMP, nullptr);
    }
    ExpectChainKept("share move 3", rc, 10000, "a");
}

TEST_F(DeepChains, ARemovalThatLeavesAnythingFails)
{
    txmtest::WriteFile("/volume1/docs/mine", "mine");
    txmtest::MountTmpfs("/volume1/docs/sub/mnt", 1024);
    txmtest::WriteFile("/volume1/docs/sub/mnt/remote", "on its server");
    // The mounted file system keeps "sub/mnt" from being removed, so the result has to be -1 and
    // what lies on the mount has to be untouched.
    EXPECT_EQ(SHAREIRemoveDir("/volume1/docs", 0), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_WRITE_FAILED);
    EXPECT_EQ(txmtest::ReadFile("/volume1/docs/sub/mnt/remote"), "on its server");
    EXPECT_EQ(umount("/volume1/docs/sub/mnt"), 0);
}

}  // namespace
