// Single-file copies and moves: data, owner, SMB bits, times, ACLs,
// conflicts, FAT rules, cancelling, and destinations a share user placed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "copy_test_util.h"
#include "ea_test_util.h"
#include "smb_attr_stand_in.h"
#include "terv_backup.h"
#include "terv_copy.h"
#include "terv_share.h"
#include "tlibc_err.h"
#include "tlibc_file_stat.h"
#include "txm_stand_in.h"
#include "txm_test.h"

namespace {

using Args = std::vector<std::string>;

// What the callbacks saw, for the test that installed them.
struct Seen {
    // Pairs in call order: the bytes of the latest step, then the running total. A 20 MiB copy
    // gives {8, 8}, {8, 16}, {4, 20} in MiB, while a move done by rename gives one pair with the
    // size and a total of 0.
    std::vector<std::pair<uint64_t, uint64_t>> progress;
    // Path and code of each report. The tests expect the source path here even when the
    // destination is what failed.
    std::vector<std::pair<std::string, int>> errors;
    int cancelAfter = -1;  // progress calls before cancel answers yes; -1 never
};
// Global because the callbacks are plain functions without a context argument. Entries pile up
// across copies, so a test that compares whole lists has to assign a fresh Seen before each copy
// it checks.
Seen gSeen;

void OnProgress(uint64_t step, uint64_t done)
{
    gSeen.progress.emplace_back(step, done);
}

void OnError(const char *path, int code)
{
    gSeen.errors.emplace_back(path, code);
}

// The sign test comes first so that -1 never cancels. With cancelAfter at 1 the answer turns to
// yes once one progress call has been recorded, which ties the cancel to a chunk boundary and not
// to timing.
int OnCancel()
{
    return gSeen.cancelAfter >= 0 && static_cast<int>(gSeen.progress.size()) >= gSeen.cancelAfter;
}

// A name chooser that finds no name and leaves the buffer alone. It shows that a failed choice
// ends the copy instead of falling back to the conflict mode.
int RefuseName(const char *, char *, int)
{
    return -1;
}

// Value-initialised, so whatever a test does not set is 0 or null: no move, no kept owner, no
// access control list work, no name chooser. Tests change the returned struct before passing it
// on.
TERV_COPY_OPTS Opts(int conflictMode = TERV_COPY_CONFLICT_SKIP)
{
    TERV_COPY_OPTS o{};
    o.conflictMode = conflictMode;
    o.pfnProgress = OnProgress;
    o.pfnError = OnError;
    o.pfnCancel = OnCancel;
    return o;
}

// A check that stops the test cannot be used in a function that returns a value, so a failed stat
// is recorded and the zeroed struct goes back; the caller's comparisons still run.
TERV_STAT StatOf(const std::string &path)
{
    TERV_STAT st{};
    EXPECT_EQ(TLIBCFileStat(path.c_str(), 1 | 2 | 8, &st), 0) << path;
    return st;
}

class CopyFile : public copytest::TwoVolumesTest {
protected:
    void SetUp() override
    {
        // gtest calls just the most derived SetUp, so the base's has to be called by hand, and
        // before anything is made on the volumes.
        TwoVolumesTest::SetUp();
        gSeen = Seen{};
        txmtest::MakeDirs("/volume1/s");
        txmtest::MakeDirs("/volume2/d");
    }
};

// One source is copied to three names, with the same data, mode, times and bits wanted each time;
// what changes between the rows is how the owner is chosen.
TEST_F(CopyFile, KeepsModeTimesAndSmbBitsAndSetsTheOwner)
{
    const std::string src = "/volume1/s/report.txt";
    txmtest::WriteFile(src, "quarterly numbers", 0666);
    // chmod is not subject to the umask, so the source has exactly 0666 however it was created,
    // and the mode check on the copy means something.
    ASSERT_EQ(chmod(src.c_str(), 0666), 0);
    ASSERT_EQ(chown(src.c_str(), 5, 6), 0);
    // Access, modification and creation time in that order, as the checks below read them. All
    // seconds and nanoseconds differ, so two swapped fields or a dropped nanosecond part would
    // show.
    const TERV_TIMESPEC times[3] = {{1600000001, 111}, {1600000002, 222}, {1500000003, 333}};
    ASSERT_EQ(smb_stand_in::PathCmd(src.c_str(), terv_share::SMB_ATTR_SET_HIDDEN), 0);
    ASSERT_EQ(smb_stand_in::PathCmd(src.c_str(), terv_share::SMB_ATTR_SET_SYSTEM), 0);

    struct Case {
        const char *name;
        bool withOpts;
        // The uid and gid go into the default owner fields. The "kept owner" row leaves them at 0
        // and still wants 5:6, the ids given to the source above; without options the copy belongs
        // to 1024:100.
        int keepOwner, uid, gid;
        uint32_t wantUid, wantGid;
    };
    const Case cases[] = {
        {"no options", false, 0, 0, 0, 1024, 100},
        {"kept owner", true, 1, 0, 0, 5, 6},
        {"chosen owner", true, 0, 7, 8, 7, 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Reading the source moves its access time.
        ASSERT_EQ(TLIBCFileUTime(src.c_str(), 1 | 2, times), 0);
        const std::string dst = std::string("/volume2/d/") + c.name;
        TERV_COPY_OPTS o = Opts();
        o.blKeepOwner = c.keepOwner;
        o.defaultUid = c.uid;
        o.defaultGid = c.gid;
        ASSERT_EQ(TERVCopyFileCopy(src.c_str(), dst.c_str(), c.withOpts ? &o : nullptr), 0);
        // Taken before the copy is read back, because reading it can move the access time that is
        // compared below.
        const TERV_STAT st = StatOf(dst);
        EXPECT_EQ(txmtest::ReadFile(dst), "quarterly numbers");
        // The umask (022 here) does not narrow the copy's mode.
        EXPECT_EQ(st.st_mode & 07777, 0666u);
        EXPECT_EQ(st.st_uid, c.wantUid);
        EXPECT_EQ(st.st_gid, c.wantGid);
        EXPECT_EQ(st.st_atim.tv_sec, 1600000001);
        EXPECT_EQ(st.st_atim.tv_nsec, 111);
        EXPECT_EQ(st.st_mtim.tv_sec, 1600000002);
        EXPECT_EQ(st.st_mtim.tv_nsec, 222);
        EXPECT_EQ(st.st_crtim.tv_sec, 1500000003);
        EXPECT_EQ(st.st_crtim.tv_nsec, 333);
        // The source's bits, and the archive bit of a new copy.
        EXPECT_EQ(st.st_smb_attr, static_cast<uint32_t>(TERVST_SMB_HIDDEN | TERVST_SMB_SYSTEM | TERVST_SMB_ARCHIVE));
    }
    // No case asks for list copying or inheritance, so neither "-copy" nor "-enforce-inherit" may
    // turn up among the tool's calls.
    for (const auto &call : txmtest::StandInCalls(TERV_ACL_TOOL)) EXPECT_EQ(call.args[0], "-set-eadir-acl");
}

TEST_F(CopyFile, AclToolAndArchiveBitOnRequest)
{
    // The tool is handed the two files as the copy holds them open, so no
    // name (with blanks and shell characters here) is looked up again.
    const std::string src = "/volume1/s/a b;$(x)";
    const std::string dst = "/volume2/d/c 'd'";
    txmtest::WriteFile(src, "data");
    // Set on the source first, since a cleared bit can be told from one that was never there only
    // if it was on before the copy.
    ASSERT_EQ(smb_stand_in::PathCmd(src.c_str(), terv_share::SMB_ATTR_SET_ARCHIVE), 0);
    TERV_COPY_OPTS o = Opts();
    o.blCopyAcl = 1;
    o.blEnforceInherit = 1;
    o.blCleanArchiveBit = 1;
    copytest::PlaceAclRecorder();
    // Drops what was recorded before this point, so the list compared below belongs to this one
    // copy.
    txmtest::ClearStandInCalls();
    ASSERT_EQ(TERVCopyFileCopy(src.c_str(), dst.c_str(), &o), 0);

    // The order counts as well as the content: the list is copied first, then inheritance is
    // enforced on the destination alone. The other way round, the copied list would come after the
    // inherited one.
    EXPECT_EQ(copytest::AclCalls(), (std::vector<std::string>{"-copy fd:" + src + " fd:" + dst, "-enforce-inherit fd:" + dst}));
    // The copy keeps the bit the source had; the source's is cleared.
    EXPECT_EQ(smb_stand_in::Bits(dst.c_str()) & TERVST_SMB_ARCHIVE, static_cast<uint32_t>(TERVST_SMB_ARCHIVE));
    EXPECT_EQ(smb_stand_in::Bits(src.c_str()) & TERVST_SMB_ARCHIVE, 0u);
}

// A name chooser is asked before the conflict mode counts: "free name" succeeds although its mode
// is to fail, and "name refused" fails although its mode is to skip. Without a chooser the mode
// decides.
TEST_F(CopyFile, ExistingDestinationByConflictMode)
{
    const std::string src = "/volume1/s/report.txt";
    txmtest::WriteFile(src, "new");
    struct Case {
        const char *name;
        int mode;
        int (*pfnName)(const char *, char *, int);
        // The code is compared just for rows with a non-zero rc; a successful copy or skip makes
        // no promise about it here.
        int rc, err;
        std::string kept;       // the existing destination afterwards
        std::string newPath;    // where the copy went, "" for nowhere
    };
    const Case cases[] = {
        {"replace", TERV_COPY_CONFLICT_REPLACE, nullptr, 0, 0, "new", ""},
        {"skip", TERV_COPY_CONFLICT_SKIP, nullptr, 0, 0, "old", ""},
        {"fail", TERV_COPY_CONFLICT_FAIL, nullptr, -1, TLIBC_ERR_DEST_EXISTS, "old", ""},
        {"free name", TERV_COPY_CONFLICT_FAIL, TERVCopyConflictNameGet, 0, 0, "old", "/volume2/d/report (1).txt"},
        {"name refused", TERV_COPY_CONFLICT_SKIP, RefuseName, -1, TLIBC_ERR_TARGET_EXISTS, "old", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The whole folder goes, so a "report (1).txt" left by one row cannot push the next row on
        // to "(2)". Writing the old file has to bring the folder back.
        txmtest::RemoveAll("/volume2/d");
        txmtest::WriteFile("/volume2/d/report.txt", "old");
        gSeen = Seen{};
        TERV_COPY_OPTS o = Opts(c.mode);
        o.pfnConflictName = c.pfnName;
        // Clears the code of the previous row, which could otherwise satisfy the check of a copy
        // that failed without setting one.
        TLIBCErrSetCode(0);
        EXPECT_EQ(TERVCopyFileCopy(src.c_str(), "/volume2/d/report.txt", &o), c.rc);
        if (c.rc != 0) {
            EXPECT_EQ(TLIBCErrGet(), c.err);
        }
        EXPECT_EQ(txmtest::ReadFile("/volume2/d/report.txt"), c.kept);
        if (!c.newPath.empty()) {
            EXPECT_EQ(txmtest::ReadFileOr(c.newPath, "<none>"), "new");
        }
        // A failed copy reports exactly once, with the source path and the same code that
        // TLIBCErrGet gives. A skip counts as success and reports nothing.
        const auto wantErrors = c.rc != 0 ? std::vector<std::pair<std::string, int>>{{src, c.err}}
                                          : std::vector<std::pair<std::string, int>>{};
        EXPECT_EQ(gSeen.errors, wantErrors);
    }
}

// The given path itself need not exist: report.txt is never created here, yet the answer is
// "report (1).txt". The function returns a numbered name in any case, so the caller asks it once
// there is a conflict.
TEST(CopyConflictName, FreeNamesBesideTakenOnes)
{
    txmtest::MakeDirs("/volume1/n.d");
    txmtest::WriteFile("/volume1/n.d/taken (1).txt", "");
    struct Case {
        const char *path;
        const char *want;
    };
    // The number goes before the last dot of the last component: "archive.tar.gz" splits into
    // "archive.tar" and ".gz". A leading dot starts no extension, so ".profile" gets the number at
    // its end, and the dot in the folder "n.d" does not count for "plain".
    const Case cases[] = {
        {"/volume1/n.d/report.txt", "/volume1/n.d/report (1).txt"},
        {"/volume1/n.d/taken.txt", "/volume1/n.d/taken (2).txt"},
        {"/volume1/n.d/archive.tar.gz", "/volume1/n.d/archive.tar (1).gz"},
        {"/volume1/n.d/.profile", "/volume1/n.d/.profile (1)"},
        {"/volume1/n.d/plain", "/volume1/n.d/plain (1)"},
    };
    for (const Case &c : cases) {
        char buf[TERV_COPY_PATH_MAX];
        ASSERT_EQ(TERVCopyConflictNameGet(c.path, buf, sizeof buf), 0) << c.path;
        EXPECT_STREQ(buf, c.want);
    }
    // The answer "/volume1/n.d/report (1).txt" has 27 characters and needs 28 bytes with its
    // terminator. A buffer of 16 is refused as a bad parameter instead of getting a cut-off name,
    // which could be the name of another file.
    char small[16];
    EXPECT_EQ(TERVCopyConflictNameGet("/volume1/n.d/report.txt", small, sizeof small), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);

    // With 1 to 98 all taken the search gives up, although "full (99)" would be free. Callers must
    // therefore expect a failure in a crowded folder.
    for (int n = 1; n <= 98; ++n) txmtest::WriteFile("/volume1/n.d/full (" + std::to_string(n) + ")", "");
    char buf[TERV_COPY_PATH_MAX];
    EXPECT_EQ(TERVCopyConflictNameGet("/volume1/n.d/full", buf, sizeof buf), -1);
}

TEST(CopyFatName, ReservedCharactersOfTheLastComponent)
{
    struct Case {
        const char *path;
        int rc;
        const char *want;
    };
    // In the first row nine characters stand between x and y, among them the backslash and the
    // newline, and each becomes one dash; the carriage return after y makes the last one. The
    // colon in the folder "a:b" stays. "/" has no last component and a relative path is refused.
    const Case cases[] = {
        {"/volumeUSB1/a:b/x\"*:<>?\\|\ny\r", 0, "/volumeUSB1/a:b/x---------y-"},
        {"/top", 0, "/top"},
        {"/", -1, ""},
        {"relative/x:y", -1, ""},
    };
    for (const Case &c : cases) {
        // Zeroed so that a refused path can be compared with "": the refusing rows also show that
        // nothing was written to the buffer.
        char buf[TERV_COPY_PATH_MAX] = {};
        EXPECT_EQ(TERVCopyStrReplaceFatReservedChar(c.path, buf, sizeof buf), c.rc) << c.path;
        EXPECT_STREQ(buf, c.want);
    }
}

TEST_F(CopyFile, FatDestinationsAndRoom)
{
    // A FAT destination is told by its type: this kernel mounts no vfat.
    txmtest::WriteFile("/volume1/s/a:b?", "data");
    // Type 1 brings the FAT rules: the copy lands at "a-b-", not at the name that was passed. A
    // caller that looks for its own name afterwards would miss it.
    ASSERT_EQ(CopyFileWithFSType("/volume1/s/a:b?", "/volume2/d/a:b?", nullptr, 1, 0), 0);
    EXPECT_EQ(txmtest::ReadFile("/volume2/d/a-b-"), "data");

    // Sparse sources: refused before any byte is written.
    struct Case {
        const char *name;
        off_t size;
        int dstType;
        int err;
    };
    // 4294967296 is 2 to the power of 32, one byte more than the largest file FAT can hold. The
    // second row needs a destination volume with less than 200 MiB free, so a larger test volume
    // would break it.
    const Case cases[] = {
        {"4 GiB to FAT", 4294967296LL, 1, TLIBC_ERR_FILE_TOO_LARGE},
        {"larger than the free space", 200LL << 20, 2, TLIBC_ERR_NO_SPACE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string src = std::string("/volume1/s/") + c.name;
        const std::string dst = std::string("/volume2/d/") + c.name;
        txmtest::WriteFile(src, "");
        // truncate sets the length without allocating data blocks, so a 4 GiB source fits on a
        // small test volume. The copy has to judge by the length, not by the blocks in use.
        ASSERT_EQ(truncate(src.c_str(), c.size), 0);
        gSeen = Seen{};
        TERV_COPY_OPTS o = Opts();
        EXPECT_EQ(CopyFileWithFSType(src.c_str(), dst.c_str(), &o, c.dstType, 0), -1);
        EXPECT_EQ(TLIBCErrGet(), c.err);
        // No progress call and no destination name together show that the size is checked before
        // the destination is created, so there is nothing to tidy up after the refusal.
        EXPECT_TRUE(gSeen.progress.empty());
        EXPECT_FALSE(tlibc::ExistsNoFollow(dst));
    }
}

// Two names of one inode, then the very same path twice. In replace mode, opening the destination
// with truncation would empty the source before its first read, so the copy has to notice that
// both are one file. It then returns 0 and changes nothing.
TEST_F(CopyFile, SameFileIsLeftAlone)
{
    txmtest::WriteFile("/volume2/d/f", "keep me");
    ASSERT_EQ(link("/volume2/d/f", "/volume2/d/g"), 0);
    TERV_COPY_OPTS o = Opts(TERV_COPY_CONFLICT_REPLACE);
    EXPECT_EQ(TERVCopyFileCopy("/volume2/d/f", "/volume2/d/g", &o), 0);
    EXPECT_EQ(TERVCopyFileCopy("/volume2/d/f", "/volume2/d/f", &o), 0);
    EXPECT_EQ(txmtest::ReadFile("/volume2/d/f"), "keep me");
}

TEST_F(CopyFile, DestinationsThatAreNoRegularFile)
{
    // What a share user may leave where a file will be copied: root must
    // neither write through a link nor wait on a pipe.
    txmtest::WriteFile("/tmp/outside", "root's file");
    txmtest::WriteFile("/volume1/s/f", "payload");
    // The target exists and can be written by root, so a copy that followed the link would visibly
    // overwrite it.
    ASSERT_EQ(symlink("/tmp/outside", "/volume2/d/link"), 0);
    // The pipe has no reader, and a plain open for writing would wait for one. A mistake here
    // shows as a hanging test, not as a failed check.
    ASSERT_EQ(mkfifo("/volume2/d/fifo", 0666), 0);
    txmtest::MakeDirs("/volume2/d/dir");
    struct Case {
        const char *dst;
        int mode;
        int rc, err;
    };
    // Just the replace rows get as far as opening the destination. Skip and fail are settled by
    // the name being taken, and a link counts as taken whatever it points to.
    const Case cases[] = {
        {"/volume2/d/link", TERV_COPY_CONFLICT_REPLACE, -1, TLIBC_ERR_FAILED},
        {"/volume2/d/link", TERV_COPY_CONFLICT_SKIP, 0, 0},  // skipped
        {"/volume2/d/link", TERV_COPY_CONFLICT_FAIL, -1, TLIBC_ERR_DEST_EXISTS},
        {"/volume2/d/fifo", TERV_COPY_CONFLICT_REPLACE, -1, TLIBC_ERR_FAILED},
        {"/volume2/d/dir", TERV_COPY_CONFLICT_REPLACE, -1, TLIBC_ERR_DEST_IS_DIR},
    };
    // The planted objects are made once and shared by all rows, so each row also relies on the
    // earlier ones having left them in place.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.dst) + " mode " + std::to_string(c.mode));
        TLIBCErrSetCode(0);
        TERV_COPY_OPTS o = Opts(c.mode);
        EXPECT_EQ(TERVCopyFileCopy("/volume1/s/f", c.dst, &o), c.rc);
        if (c.rc != 0) {
            EXPECT_EQ(TLIBCErrGet(), c.err);
        }
        EXPECT_EQ(txmtest::ReadFile("/tmp/outside"), "root's file");
    }
    struct stat st;
    // lstat looks at the link itself; stat would follow it and report the regular file behind it.
    ASSERT_EQ(lstat("/volume2/d/link", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST(CopyFileData, CancelRemovesThePartialCopy)
{
    // Three chunks of data on the sandbox's tmpfs.
    gSeen = Seen{};
    txmtest::PlaceStandIn(TERV_ACL_TOOL);
    // 20 MiB is two full chunks of 8 MiB and a rest of 4 MiB, so a cancel can fall between chunks
    // and the last, short chunk is covered too.
    const std::string data(20 << 20, 'x');
    txmtest::WriteFile("/volume1/big", data);
    TERV_COPY_OPTS o = Opts();
    gSeen.cancelAfter = 1;
    // A cancelled copy returns 0 and reports no error. Callers cannot tell it from a finished one
    // by the return value; they have to remember their own cancel answer.
    EXPECT_EQ(TERVCopyFileCopy("/volume1/big", "/volume1/copy", &o), 0);
    EXPECT_FALSE(tlibc::ExistsNoFollow("/volume1/copy"));
    EXPECT_EQ(gSeen.progress, (std::vector<std::pair<uint64_t, uint64_t>>{{8 << 20, 8 << 20}}));
    EXPECT_TRUE(gSeen.errors.empty());

    // Moving: the source stays when cancelled.
    o.blMove = 1;
    gSeen = Seen{};
    // Must follow the reset above, which puts cancelAfter back to -1. The value 2 lets 16 of the
    // 20 MiB arrive, so there is a partial file to remove.
    gSeen.cancelAfter = 2;
    // A file system of its own: rename cannot cross to it, so the move has to copy the data and
    // then delete the source, and the cancel falls between the two.
    txmtest::MountTmpfs("/volume2", 65536);
    EXPECT_EQ(TERVCopyFileCopy("/volume1/big", "/volume2/big", &o), 0);
    EXPECT_FALSE(tlibc::ExistsNoFollow("/volume2/big"));
    EXPECT_EQ(txmtest::ReadFile("/volume1/big").size(), data.size());

    // Uncancelled, all three chunks arrive and the source goes.
    gSeen = Seen{};
    // The options still ask for a move, and the reset has turned cancelling off again. This run
    // needs the source that the cancelled move left behind.
    EXPECT_EQ(TERVCopyFileCopy("/volume1/big", "/volume2/big", &o), 0);
    EXPECT_EQ(gSeen.progress, (std::vector<std::pair<uint64_t, uint64_t>>{
                                  {8 << 20, 8 << 20}, {8 << 20, 16 << 20}, {4 << 20, 20 << 20}}));
    EXPECT_EQ(txmtest::ReadFile("/volume2/big"), data);
    EXPECT_FALSE(tlibc::ExistsNoFollow("/volume1/big"));
}

// Works on the bare descriptor loop, without the path checks around it. Opening a descriptor in
// the wrong direction makes the read or the write fail with EBADF, which is expected back as
// TLIBC_ERR_NOT_EXIST; a write without room gives TLIBC_ERR_NO_SPACE.
TEST(CopyFileData, DescriptorLoopFailures)
{
    txmtest::WriteFile("/volume1/src", std::string(4096, 's'));
    txmtest::MountTmpfs("/volume2", 64);
    struct Case {
        const char *name;
        int srcFlags;
        const char *dst;
        int dstFlags;
        int err;
    };
    const Case cases[] = {
        {"unreadable source", O_WRONLY, "/volume1/out", O_WRONLY | O_CREAT, TLIBC_ERR_NOT_EXIST},
        {"unwritable destination", O_RDONLY, "/volume1/out", O_RDONLY | O_CREAT, TLIBC_ERR_NOT_EXIST},
        {"full disk", O_RDONLY, "/volume2/out", O_WRONLY | O_CREAT, TLIBC_ERR_NO_SPACE},
    };
    // Filled before the loop opens its files. The empty output file can still be created there; it
    // is the data that finds no room, so the failure comes from the write and not from the open.
    txmtest::FillFileSystem("/volume2");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int in = open("/volume1/src", c.srcFlags);
        int out = open(c.dst, c.dstFlags, 0644);
        ASSERT_GE(in, 0);
        ASSERT_GE(out, 0);
        EXPECT_EQ(TERVCopyFileCopyFd(in, out, 4096, nullptr, nullptr), -1);
        EXPECT_EQ(TLIBCErrGet(), c.err);
        close(in);
        close(out);
    }
    // A negative descriptor is refused up front with a code of its own, unlike a valid descriptor
    // opened in the wrong direction. Null callbacks are accepted in both kinds of call.
    EXPECT_EQ(TERVCopyFileCopyFd(-1, 1, 1, nullptr, nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

// The same options give a rename when source and destination share a volume, and a copy followed
// by a delete when they do not. The three moves build on each other: b comes from a, and the last
// one finds b already on the second volume.
TEST_F(CopyFile, MovesRenameOnOneVolumeAndCopyAcross)
{
    txmtest::WriteFile("/volume1/s/a", "twelve bytes");
    ASSERT_EQ(chown("/volume1/s/a", 5, 6), 0);
    TERV_COPY_OPTS o = Opts(TERV_COPY_CONFLICT_REPLACE);
    o.blMove = 1;
    ASSERT_EQ(TERVCopyFileCopy("/volume1/s/a", "/volume1/s/b", &o), 0);
    EXPECT_FALSE(tlibc::ExistsNoFollow("/volume1/s/a"));
    // "twelve bytes" is 12 bytes long. A rename reports the size as its step and 0 as the total,
    // because no data was copied.
    EXPECT_EQ(gSeen.progress, (std::vector<std::pair<uint64_t, uint64_t>>{{12, 0}}));
    // A rename sets the owner too: the file came with uid 5. The options hold a default uid of 0,
    // which stands for the built-in 1024 and not for root.
    EXPECT_EQ(StatOf("/volume1/s/b").st_uid, 1024u);

    ASSERT_EQ(TERVCopyFileCopy("/volume1/s/b", "/volume2/d/b", &o), 0);
    EXPECT_FALSE(tlibc::ExistsNoFollow("/volume1/s/b"));
    EXPECT_EQ(txmtest::ReadFile("/volume2/d/b"), "twelve bytes");

    // Skipping an existing destination keeps the source.
    txmtest::WriteFile("/volume1/s/c", "mine");
    o.conflictMode = TERV_COPY_CONFLICT_SKIP;
    // Returns 0 although nothing moved, so a caller must not take success of a move as proof that
    // the source is gone.
    ASSERT_EQ(TERVCopyFileCopy("/volume1/s/c", "/volume2/d/b", &o), 0);
    EXPECT_EQ(txmtest::ReadFile("/volume1/s/c"), "mine");
    EXPECT_EQ(txmtest::ReadFile("/volume2/d/b"), "twelve bytes");
}

TEST_F(CopyFile, FailuresReachTheErrorCallback)
{
    struct Case {
        const char *src;
        const char *dst;
        int err;
    };
    txmtest::WriteFile("/volume1/s/f", "data");
    // The second row has a good source and a missing destination folder, and the callback still
    // gets the source path. A folder given as the source of a file copy fails with the general
    // code, not as missing.
    const Case cases[] = {
        {"/volume1/s/missing", "/volume2/d/x", TLIBC_ERR_NOT_EXIST},
        {"/volume1/s/f", "/volume2/nowhere/x", TLIBC_ERR_NOT_EXIST},
        {"/volume1/s", "/volume2/d/x", TLIBC_ERR_FAILED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.src + std::string(" -> ") + c.dst);
        gSeen = Seen{};
        TERV_COPY_OPTS o = Opts();
        EXPECT_EQ(TERVCopyFileCopy(c.src, c.dst, &o), -1);
        EXPECT_EQ(gSeen.errors, (std::vector<std::pair<std::string, int>>{{c.src, c.err}}));
    }
}

// Nobody writes the share folders "/volume1/s" and "/volume2/d"; root's own
// files lie beside them on both volumes.
class CopyFilePlants : public CopyFile {
protected:
    void SetUp() override
    {
        CopyFile::SetUp();
        txmtest::WriteFile("/volume1/s/f", "payload");
        // Open to everyone and without a sticky bit, so the user nobody can create, rename and
        // remove names here, including names of files that belong to others. chmod is used because
        // the umask would narrow a mode given at creation.
        ASSERT_EQ(chmod("/volume1/s", 0777), 0);
        ASSERT_EQ(chmod("/volume2/d", 0777), 0);
    }

    // Static because lambdas that capture no fixture object call it too.
    static TERV_COPY_OPTS AsNobody(int conflictMode)
    {
        TERV_COPY_OPTS o = Opts(conflictMode);
        o.defaultUid = copytest::kNobody;
        o.defaultGid = copytest::kNobody;
        return o;
    }

    // One set of root's files per volume, since a hard link cannot cross file systems: a second
    // name planted on a volume needs a file of root's on that same volume. As members they are
    // constructed before SetUp runs.
    copytest::RootSentinels root1_{"/volume1/@root"};
    copytest::RootSentinels root2_{"/volume2/@root"};
};

// Each kind of planted object meets each way to settle a conflict. Replace has to fail, skip
// leaves the object, and rename puts the copy beside it; in all three the object keeps its inode,
// mode and owner.
TEST_F(CopyFilePlants, ReplaceSkipOrRenameOntoWhatAUserLeftThere)
{
    struct Mode {
        const char *name;
        int conflict;
        int (*pfnName)(const char *, char *, int);
    };
    const Mode modes[] = {
        {"replace", TERV_COPY_CONFLICT_REPLACE, nullptr},
        {"skip", TERV_COPY_CONFLICT_SKIP, nullptr},
        {"rename", TERV_COPY_CONFLICT_FAIL, TERVCopyConflictNameGet},
    };
    for (const copytest::Plant &plant : copytest::Plants()) {
        for (const Mode &mode : modes) {
            const std::string row = std::string(plant.what) + ", " + mode.name;
            SCOPED_TRACE(row);
            txmtest::RemoveAll("/volume2/d");
            txmtest::MakeDirs("/volume2/d");
            // The folder was just made anew, so the open mode given in SetUp is gone and has to be
            // set again.
            ASSERT_EQ(chmod("/volume2/d", 0777), 0);
            copytest::PlantAt(plant, root2_, "/volume2/d/f");
            struct stat planted {};
            ASSERT_EQ(lstat("/volume2/d/f", &planted), 0);
            txmtest::SyslogClear();
            TLIBCErrSetCode(0);
            // Placed in each row, because a rename row may call the tool and the next plant's
            // replace row must not see those calls.
            copytest::PlaceAclRecorder();
            TERV_COPY_OPTS o = AsNobody(mode.conflict);
            o.pfnConflictName = mode.pfnName;
            o.blEnforceInherit = 1;
            const int rc = TERVCopyFileCopy("/volume1/s/f", "/volume2/d/f", &o);
            // Only a file the copy made inherits its folder's list.
            if (mode.pfnName == nullptr) {
                EXPECT_EQ(copytest::AclCalls(), std::vector<std::string>{});
            }

            if (mode.conflict == TERV_COPY_CONFLICT_REPLACE) {
                // Not written through, and a second name is never replaced
                // into: that entry fails as a failed open, logged.
                EXPECT_EQ(rc, -1);
                EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_FAILED);
                EXPECT_TRUE(txmtest::SyslogContains("open dst: [/volume2/d/f] is not a regular file"));
            } else {
                EXPECT_EQ(rc, 0);
            }
            const bool renamed = mode.pfnName != nullptr;
            // "f" has no extension, so the number goes at the end and the copy is found at "f
            // (1)".
            EXPECT_EQ(txmtest::ReadFileOr("/volume2/d/f (1)", "<none>"), renamed ? "payload" : "<none>");
            struct stat now {};
            ASSERT_EQ(lstat("/volume2/d/f", &now), 0);
            // The same inode shows that the entry was not removed and made again under its old
            // name; the mode covers the file type as well.
            EXPECT_EQ(now.st_ino, planted.st_ino);
            EXPECT_EQ(now.st_mode, planted.st_mode);
            EXPECT_EQ(now.st_uid, planted.st_uid);
            root2_.ExpectUntouched(row);
        }
    }
}

// A source must be a regular file, though a second name of root's file counts as one. For the rest
// the copy fails early: nothing appears at the destination, and a move leaves the source name in
// place.
TEST_F(CopyFilePlants, ASourceThatIsNoRegularFileIsNeitherReadNorWaitedOn)
{
    for (const copytest::Plant &plant : copytest::Plants()) {
        for (int move : {0, 1}) {
            const std::string row = std::string(plant.what) + (move ? ", moved" : ", copied");
            SCOPED_TRACE(row);
            txmtest::RemoveAll("/volume1/s/p");
            txmtest::RemoveAll("/volume2/d/p");
            copytest::PlantAt(plant, root1_, "/volume1/s/p");
            txmtest::SyslogClear();
            TERV_COPY_OPTS o = AsNobody(TERV_COPY_CONFLICT_SKIP);
            o.blMove = move;
            const int rc = TERVCopyFileCopy("/volume1/s/p", "/volume2/d/p", &o);
            if (plant.regular) {
                // A second name is a file of the share: the copy's source
                // may be any file root may read.
                EXPECT_EQ(rc, 0);
                // Both names share one inode, so the copy must hold the bytes of root's file. When
                // moved, the second name goes while root's own name stays, which the sentinel
                // check at the end of the row covers.
                EXPECT_EQ(txmtest::ReadFileOr("/volume2/d/p", "<none>"), txmtest::ReadFile(root1_.Secret()));
                EXPECT_EQ(tlibc::ExistsNoFollow("/volume1/s/p"), !move);
            } else {
                EXPECT_EQ(rc, -1);
                EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_FAILED);
                EXPECT_TRUE(txmtest::SyslogContains("failed to check [/volume1/s/p]"));
                EXPECT_FALSE(tlibc::ExistsNoFollow("/volume2/d/p"));
                EXPECT_TRUE(tlibc::ExistsNoFollow("/volume1/s/p"));
            }
            root1_.ExpectUntouched(row);
        }
    }
}

// The regular-file open takes nothing else: a folder, a FIFO, a link.
TEST_F(CopyFilePlants, TheRegularFileOpenRefusesEverythingElse)
{
    txmtest::MakeDirs("/volume1/s/dir");
    for (const copytest::Plant &plant : copytest::Plants()) {
        if (!plant.regular) copytest::PlantAt(plant, root1_, std::string("/volume1/s/") + std::to_string(int(plant.kind)));
    }
    std::vector<std::string> rows = {"/volume1/s/dir"};
    // Has to build the same names as the loop above. Opening a missing name without O_CREAT gives
    // -1 as well, so a mismatch would pass without testing the planted object.
    for (const copytest::Plant &plant : copytest::Plants()) {
        if (!plant.regular) rows.push_back(std::string("/volume1/s/") + std::to_string(int(plant.kind)));
    }
    for (const std::string &path : rows) {
        // The last set is the hardest one: with O_TRUNC a followed link would lose its target's
        // data in the open itself, before any look at the file type could help. The plain read and
        // write would wait on a pipe.
        for (int flags : {O_RDONLY, O_WRONLY, O_WRONLY | O_CREAT | O_TRUNC}) {
            SCOPED_TRACE(path + ", flags " + std::to_string(flags));
            struct stat st {};
            TERV_STAT ex{};
            const int fd = TERVCopyOpenAndCheckIsRegular(path.c_str(), flags, 0644, &st, &ex);
            if (fd >= 0) close(fd);
            EXPECT_EQ(fd, -1);
        }
    }
    root1_.ExpectUntouched("no regular file");
}

TEST_F(CopyFilePlants, AMoveWithinTheVolumeGivesNoOwnerToWhatIsNoFileOfOneName)
{
    txmtest::MakeDirs("/volume1/t");
    for (const copytest::Plant &plant : copytest::Plants()) {
        SCOPED_TRACE(plant.what);
        // Just the destination needs clearing; the source name is free because the previous
        // round's move took it away.
        txmtest::RemoveAll("/volume1/t/p");
        copytest::PlantAt(plant, root1_, "/volume1/s/p");
        struct stat planted {};
        ASSERT_EQ(lstat("/volume1/s/p", &planted), 0);
        TERV_COPY_OPTS o = AsNobody(TERV_COPY_CONFLICT_SKIP);
        o.blMove = 1;
        // An id unlike the planted owners, so that a change of owner made by the move would show
        // in the comparison below.
        o.defaultUid = o.defaultGid = 4321;
        // The name moves as it is, nothing followed.
        ASSERT_EQ(TERVCopyFileCopy("/volume1/s/p", "/volume1/t/p", &o), 0);
        struct stat moved {};
        ASSERT_EQ(lstat("/volume1/t/p", &moved), 0);
        EXPECT_EQ(moved.st_ino, planted.st_ino);
        // An ordinary file gets the default owner after a rename. Here that would hand root's file
        // to the user, through the second name or through the link's target, so the owner has to
        // stay as planted.
        EXPECT_EQ(moved.st_uid, planted.st_uid);
        root1_.ExpectUntouched(plant.what);
    }
}

// Nobody's link at a folder above the object, on the source's volume and
// on the destination's: at the object's own folder (to root's folder), at
// the share's child and below a folder of his (both to the volume's top,
// two levels above the object). No copy entry point reads, writes, moves,
// makes or un-archives anything of root's through it.
TEST_F(CopyFilePlants, ALinkAboveTheObjectIsNeverFollowed)
{
    struct Place {
        const char *what;
        const char *at;
        const char *target;  // below the volume's top
        const char *below;   // from the link to root's folder
    };
    // On volume 1 the first row makes /volume1/s/p point to /volume1/@root, so the secret is
    // reached as /volume1/s/p/secret. The second makes /volume1/s/u point to /volume1, and the
    // path becomes /volume1/s/u/@root/secret.
    const Place places[] = {
        {"the object's folder", "p", "/@root", ""},
        {"the share's child", "u", "", "/@root"},
        {"the grandparent, below a folder of his", "w/u", "", "/@root"},
    };
    txmtest::MakeDirs("/volume1/s/tree");
    txmtest::WriteFile("/volume1/s/tree/a", "payload");
    for (const char *share : {"/volume1/s", "/volume2/d"}) {
        // "/volume1" and "/volume2" are 8 characters long, so this cuts the share path down to its
        // volume.
        const std::string top = std::string(share).substr(0, 8);
        for (const Place &place : places) {
            txmtest::MakeDirs(std::string(share) + "/w");
            ASSERT_EQ(lchown((std::string(share) + "/w").c_str(), copytest::kNobody, copytest::kNobody), 0);
            const std::string link = std::string(share) + "/" + place.at;
            ASSERT_EQ(symlink((top + place.target).c_str(), link.c_str()), 0) << link;
            // lchown gives away the link itself; chown would follow it and hand over root's
            // folder.
            ASSERT_EQ(lchown(link.c_str(), copytest::kNobody, copytest::kNobody), 0);
        }
    }
    // Set beforehand so that a call which clears the bit through a link is noticed. Volume 1 is
    // enough, because the archive bit calls below take their path from there.
    for (const std::string &path : {root1_.Secret(), root1_.Folder()}) {
        ASSERT_EQ(smb_stand_in::PathCmd(path.c_str(), terv_share::SMB_ATTR_SET_ARCHIVE), 0);
    }
    // Each call gets root's folder on volume 1 and on volume 2 as reached
    // through the link.
    using Run = std::function<int(const std::string &r1, const std::string &r2)>;
    // Two steps: the outer call fixes conflict mode and move flag, the inner one runs the copy.
    // The values are captured by copy because the outer parameters are gone by the time the inner
    // function runs.
    auto copy = [](int conflict, int move) {
        return [conflict, move](const char *src, const std::string &dst, bool folder) {
            TERV_COPY_OPTS o = AsNobody(conflict);
            o.blMove = move;
            return folder ? TERVCopyFileCopyDirectory(src, dst.c_str(), &o) : TERVCopyFileCopy(src, dst.c_str(), &o);
        };
    };
    // Turns a descriptor into 0 or -1 so that the opens fit the same table as the copies, and
    // closes it so that an unexpected success leaks nothing.
    auto opened = [](const std::string &path, int flags) {
        struct stat st {};
        const int fd = TERVCopyOpenAndCheckIsRegular(path.c_str(), flags, 0644, &st, nullptr);
        if (fd >= 0) close(fd);
        return fd < 0 ? -1 : 0;
    };
    // Replace mode, because skip would return 0 for a taken name and hide whether the path itself
    // was refused.
    const auto replace = copy(TERV_COPY_CONFLICT_REPLACE, 0);
    const auto move = copy(TERV_COPY_CONFLICT_REPLACE, 1);
    const std::pair<const char *, Run> calls[] = {
        {"file copy from", [&](auto &r1, auto &) { return replace((r1 + "/secret").c_str(), "/volume2/d/out", false); }},
        {"file move from", [&](auto &r1, auto &) { return move((r1 + "/secret").c_str(), "/volume2/d/out", false); }},
        {"file move within the volume from",
         [&](auto &r1, auto &) { return move((r1 + "/secret").c_str(), "/volume1/s/out", false); }},
        {"file copy onto", [&](auto &, auto &r2) { return replace("/volume1/s/f", r2 + "/secret", false); }},
        {"file copy to a new name in", [&](auto &, auto &r2) { return replace("/volume1/s/f", r2 + "/rootdir/new", false); }},
        {"folder copy from", [&](auto &r1, auto &) { return replace((r1 + "/rootdir").c_str(), "/volume2/d/tree", true); }},
        {"folder move from", [&](auto &r1, auto &) { return move((r1 + "/rootdir").c_str(), "/volume2/d/tree", true); }},
        {"folder copy into", [&](auto &, auto &r2) { return replace("/volume1/s/tree", r2 + "/rootdir", true); }},
        {"regular-file open to read", [&](auto &r1, auto &) { return opened(r1 + "/secret", O_RDONLY); }},
        {"regular-file open to write", [&](auto &, auto &r2) { return opened(r2 + "/secret", O_WRONLY | O_TRUNC); }},
        {"folder archive bit", [](auto &r1, auto &) { return TERVBackupCleanDirArchiveBit((r1 + "/rootdir").c_str()); }},
        {"file archive bit", [](auto &r1, auto &) { return TERVBackupCleanFileArchiveBit((r1 + "/secret").c_str()); }},
    };
    // Three places and twelve calls make 36 runs, and each has to return -1. The return value
    // alone is not enough, so contents, archive bits and root's files are checked after every run.
    for (const Place &place : places) {
        for (const auto &[what, run] : calls) {
            const std::string row = std::string(what) + " a link at " + place.what;
            SCOPED_TRACE(row);
            // Removes what an earlier run may have left, so that root's bytes found below can be
            // blamed on the current call.
            for (const char *made : {"/volume2/d/out", "/volume1/s/out", "/volume2/d/tree"}) txmtest::RemoveAll(made);
            const std::string below = std::string("/") + place.at + place.below;
            EXPECT_EQ(run("/volume1/s" + below, "/volume2/d" + below), -1);
            for (const char *made : {"/volume2/d/out", "/volume1/s/out", "/volume2/d/tree/a"}) {
                EXPECT_FALSE(root1_.HoldsRootsBytes(txmtest::ReadFileOr(made, ""))) << made;
            }
            for (const std::string &path : {root1_.Secret(), root1_.Folder()}) {
                EXPECT_NE(smb_stand_in::Bits(path.c_str()) & TERVST_SMB_ARCHIVE, 0u) << path;
            }
            root1_.ExpectUntouched(row);
            root2_.ExpectUntouched(row);
        }
    }
}

// Once the data is written, nobody renames both files away and puts links
// to root's files at their names: the owner, times, SMB bits, access
// control list, archive bit and the removal of a move go to the files that
// were copied.
TEST_F(CopyFilePlants, AfterTheDataEveryStepGoesToTheFilesCopied)
{
    // The progress callback is a plain function pointer, so the lambda below cannot capture
    // anything and reaches the sentinels through these statics.
    static const copytest::RootSentinels *r1, *r2;
    r1 = &root1_;
    r2 = &root2_;
    ASSERT_EQ(smb_stand_in::PathCmd("/volume1/s/f", terv_share::SMB_ATTR_SET_ARCHIVE), 0);
    ASSERT_EQ(smb_stand_in::PathCmd("/volume1/s/f", terv_share::SMB_ATTR_SET_HIDDEN), 0);
    const TERV_TIMESPEC times[3] = {{1600000001, 0}, {1600000002, 0}, {1500000003, 0}};
    ASSERT_EQ(TLIBCFileUTime("/volume1/s/f", 1 | 2, times), 0);
    copytest::PlaceAclRecorder();
    TERV_COPY_OPTS o = AsNobody(TERV_COPY_CONFLICT_SKIP);
    o.blMove = 1;
    o.blCopyAcl = 1;
    o.blEnforceInherit = 1;
    o.blCleanArchiveBit = 1;
    o.pfnProgress = [](uint64_t, uint64_t) {
        // The order matters: symlink fails on a taken name, so each file is renamed away first.
        // This must run once only, and the 7 bytes of "payload" fit in one chunk; a second call
        // would rename the link over the file put aside.
        const bool swapped = rename("/volume1/s/f", "/volume1/s/f.away") == 0 &&
                             symlink(r1->Public().c_str(), "/volume1/s/f") == 0 &&
                             rename("/volume2/d/f", "/volume2/d/f.away") == 0 &&
                             symlink(r2->Public().c_str(), "/volume2/d/f") == 0;
        EXPECT_TRUE(swapped);
    };
    // The source the user moved away stays: the move says so.
    ASSERT_EQ(TERVCopyFileCopy("/volume1/s/f", "/volume2/d/f", &o), -1);
    // The copy itself is complete, as the checks below show. What fails is the last step of the
    // move, since the source name no longer holds the file that was read.
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_COPY_FAILED);

    EXPECT_EQ(txmtest::ReadFile("/volume2/d/f.away"), "payload");
    const TERV_STAT st = StatOf("/volume2/d/f.away");
    EXPECT_EQ(st.st_uid, copytest::kNobody);
    EXPECT_EQ(st.st_mtim.tv_sec, 1600000002);
    EXPECT_EQ(st.st_crtim.tv_sec, 1500000003);
    EXPECT_EQ(st.st_smb_attr & TERVST_SMB_HIDDEN, static_cast<uint32_t>(TERVST_SMB_HIDDEN));
    EXPECT_EQ(smb_stand_in::Bits("/volume1/s/f.away") & TERVST_SMB_ARCHIVE, 0u);
    // The recorded paths are the names the files have now, not the ones passed to the copy. That
    // shows the tool got descriptors held since before the rename; a lookup by name would have
    // reached the links.
    EXPECT_EQ(copytest::AclCalls(), (std::vector<std::string>{"-copy fd:/volume1/s/f.away fd:/volume2/d/f.away",
                                                              "-enforce-inherit fd:/volume2/d/f.away"}));
    // The moved file's name holds a link by now: it stays, and so does the
    // file that was copied.
    struct stat link {};
    ASSERT_EQ(lstat("/volume1/s/f", &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    EXPECT_TRUE(tlibc::ExistsNoFollow("/volume1/s/f.away"));
    root1_.ExpectUntouched("source side");
    root2_.ExpectUntouched("destination side");
}

// Nobody swaps his file with a link to root's file at the source, and with a
// second name of root's file at the destination, by RENAME_EXCHANGE while
// root copies: no copy holds root's bytes, and root's file is never written.
TEST_F(CopyFilePlants, NamesSwappedWhileRootCopies)
{
    txmtest::WriteFile("/volume1/s/mine", "theirs");
    ASSERT_EQ(symlink(root1_.Secret().c_str(), "/volume1/s/mine.other"), 0);
    txmtest::WriteFile("/volume2/d/out", "theirs");
    ASSERT_EQ(link(root2_.Secret().c_str(), "/volume2/d/out.other"), 0);
    // "out.other" is left out on purpose: it is a second name of root's file, and changing its
    // owner would change root's file itself.
    for (const char *path : {"/volume1/s/mine", "/volume1/s/mine.other", "/volume2/d/out"}) {
        ASSERT_EQ(lchown(path, copytest::kNobody, copytest::kNobody), 0);
    }
    ASSERT_EQ(chmod("/volume1/s", 0777), 0);
    ASSERT_EQ(chmod("/volume2/d", 0777), 0);
    {
        copytest::Swapper source("/volume1/s/mine", "/volume1/s/mine.other");
        copytest::Swapper destination("/volume2/d/out", "/volume2/d/out.other");
        // Without waiting, the first rounds could run before any swap has happened and would test
        // nothing but plain copies.
        ASSERT_TRUE(source.WaitFirst());
        ASSERT_TRUE(destination.WaitFirst());
        copytest::ForRounds(2000, 2.0, [&](int i) {
            // Eight names in turn: round 8 writes to copy0 again, so replacing an earlier copy is
            // covered and the volume does not fill up with one file per round.
            const std::string copy = "/volume2/d/copy" + std::to_string(i % 8);
            TERV_COPY_OPTS o = AsNobody(TERV_COPY_CONFLICT_REPLACE);
            // The result is ignored because it depends on which file holds the name at that
            // moment. What must hold in every round is that the copy has none of root's bytes; a
            // missing copy reads as empty.
            TERVCopyFileCopy("/volume1/s/mine", copy.c_str(), &o);
            EXPECT_FALSE(root1_.HoldsRootsBytes(txmtest::ReadFileOr(copy, ""))) << "round " << i;
            // The other direction: a steady source and a destination that changes between the
            // user's file and root's. Writing "payload" into the second one would be caught by the
            // sentinel check at the end.
            TERVCopyFileCopy("/volume1/s/f", "/volume2/d/out", &o);
        });
    }
    root1_.ExpectUntouched("source swapped");
    root2_.ExpectUntouched("destination swapped");
}

}  // namespace
