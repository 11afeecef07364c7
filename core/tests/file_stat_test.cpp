// The extended stat and file times: the record's layout, creation and birth times, caseless lookup, failures.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>

#include "tlibc.h"
#include "txm_test.h"

// Found by argument lookup, so beside the record's own namespace.
inline bool operator==(const TERV_TIMESPEC &a, const TERV_TIMESPEC &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Lets a failed comparison print both times as {seconds, nanoseconds} rather than as raw bytes.
inline std::ostream &operator<<(std::ostream &os, const TERV_TIMESPEC &t)
{
    return os << "{" << t.tv_sec << ", " << t.tv_nsec << "}";
}

namespace {

// The record holds 32-bit seconds, so the system's wider value is cut down. The casts are required
// because brace initialisation rejects a narrowing conversion.
TERV_TIMESPEC Ts(const struct timespec &t)
{
    return {static_cast<int32_t>(t.tv_sec), static_cast<int32_t>(t.tv_nsec)};
}

// Sets access and modification times with the system call itself.
void SetTimes(const std::string &path, TERV_TIMESPEC atime, TERV_TIMESPEC mtime)
{
    // The system call expects access time first and modification time second. With flags 0 it
    // follows a link. A failure here leaves only this helper, so the calling test records it and
    // carries on.
    struct timespec ts[2] = {{atime.tv_sec, atime.tv_nsec}, {mtime.tv_sec, mtime.tv_nsec}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ts, 0), 0) << path;
}

// A known byte in every field tells a field the call wrote from one it left alone: 0xAB shows as
// 0xABABABAB in a 32-bit field.
TERV_STAT Filled(unsigned char byte)
{
    TERV_STAT st;
    memset(&st, byte, sizeof st);
    return st;
}

TEST(TervStat, RecordKeepsThePlatformLayout)
{
    struct Field {
        const char *name;
        size_t offset;
        size_t expected;
    };
    // The offsets rule out natural alignment: st_size runs from 44 to 52, while an eight-byte
    // field aligned to 8 would start at 48. Reordering or widening a field moves all those after
    // it.
    const Field fields[] = {
        {"st_dev", offsetof(TERV_STAT, st_dev), 0},      {"st_ino32", offsetof(TERV_STAT, st_ino32), 12},
        {"st_mode", offsetof(TERV_STAT, st_mode), 16},   {"st_nlink", offsetof(TERV_STAT, st_nlink), 20},
        {"st_uid", offsetof(TERV_STAT, st_uid), 24},     {"st_gid", offsetof(TERV_STAT, st_gid), 28},
        {"st_rdev", offsetof(TERV_STAT, st_rdev), 32},   {"st_size", offsetof(TERV_STAT, st_size), 44},
        {"st_blksize", offsetof(TERV_STAT, st_blksize), 52},
        {"st_blocks", offsetof(TERV_STAT, st_blocks), 56},
        {"st_atim", offsetof(TERV_STAT, st_atim), 64},   {"st_mtim", offsetof(TERV_STAT, st_mtim), 72},
        {"st_ctim", offsetof(TERV_STAT, st_ctim), 80},   {"st_ino", offsetof(TERV_STAT, st_ino), 88},
        {"st_crtim", offsetof(TERV_STAT, st_crtim), 96}, {"st_smb_attr", offsetof(TERV_STAT, st_smb_attr), 104},
        {"st_reserved", offsetof(TERV_STAT, st_reserved), 108},
    };
    for (const auto &f : fields) EXPECT_EQ(f.offset, f.expected) << f.name;
    // st_reserved starts at 108 and fills the last 8 bytes. Padding the record to a multiple of 8
    // would make it 120.
    EXPECT_EQ(sizeof(TERV_STAT), 116u);
    EXPECT_EQ(sizeof(TERV_TIMESPEC), 8u);
}

// One way of reaching the same file's record.
struct Variant {
    // The name labels failures through SCOPED_TRACE. The call fills the record it is given and
    // returns 0 on success.
    const char *name;
    std::function<int(TERV_STAT *)> call;
};

class FileStat : public testing::Test {
protected:
    const std::string file_ = "/tmp/st/File.txt";
    const std::string link_ = "/tmp/st/Link";
    // Starts at -1 because gtest runs TearDown even after a fatal failure in SetUp, and close(-1)
    // then simply fails without closing some other descriptor.
    int fd_ = -1;
    void SetUp() override
    {
        txmtest::WriteFile(file_, "hello", 0640);
        ASSERT_EQ(symlink(file_.c_str(), link_.c_str()), 0);
        // Comes after the write, which would set the modification time anew. The open below reads
        // nothing, so the access time stays as set.
        SetTimes(file_, {1000000, 5}, {2000000, 6});
        fd_ = open(file_.c_str(), O_RDONLY);
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override { close(fd_); }
};

TEST_F(FileStat, StandardFieldsMatchTheSystemStat)
{
    // The plain system call is the reference for each variant. It is made once, since nothing in
    // the loop changes the file.
    struct stat sb;
    ASSERT_EQ(stat(file_.c_str(), &sb), 0);
    // Flag 1 asks for the standard fields. The second entry goes through the link and has to
    // describe its target, and the caseless one has to find the file with both a directory and the
    // name in the wrong case.
    const Variant variants[] = {
        {"Stat", [&](TERV_STAT *st) { return TLIBCFileStat(file_.c_str(), 1, st); }},
        {"Stat of the link", [&](TERV_STAT *st) { return TLIBCFileStat(link_.c_str(), 1, st); }},
        {"LStat", [&](TERV_STAT *st) { return TLIBCFileLStat(file_.c_str(), 1, st); }},
        {"FStat", [&](TERV_STAT *st) { return TLIBCFileFStat(fd_, 1, st); }},
        {"StatCaseless", [&](TERV_STAT *st) { return TLIBCFileStatCaseless("/tmp/ST/file.TXT", 1, st); }},
    };
    for (const auto &v : variants) {
        SCOPED_TRACE(v.name);
        // Filled afresh for each variant, so a field that a call forgets to write cannot pass on
        // the value left by the previous one.
        TERV_STAT st = Filled(0xAB);
        ASSERT_EQ(v.call(&st), 0);
        EXPECT_EQ(st.st_dev, sb.st_dev);
        EXPECT_EQ(st.st_ino, sb.st_ino);
        // Only the low 32 bits of the inode number fit here, while st_ino above carries the full
        // number.
        EXPECT_EQ(st.st_ino32, static_cast<uint32_t>(sb.st_ino));
        EXPECT_EQ(st.st_mode, sb.st_mode);
        EXPECT_EQ(st.st_nlink, sb.st_nlink);
        EXPECT_EQ(st.st_uid, sb.st_uid);
        EXPECT_EQ(st.st_gid, sb.st_gid);
        EXPECT_EQ(st.st_rdev, sb.st_rdev);
        EXPECT_EQ(st.st_size, 5);
        EXPECT_EQ(st.st_blksize, static_cast<uint32_t>(sb.st_blksize));
        EXPECT_EQ(st.st_blocks, static_cast<uint64_t>(sb.st_blocks));
        EXPECT_EQ(st.st_atim, (TERV_TIMESPEC{1000000, 5}));
        EXPECT_EQ(st.st_mtim, (TERV_TIMESPEC{2000000, 6}));
        EXPECT_EQ(st.st_ctim, Ts(sb.st_ctim));
        // Without flags 2 and 8 the SMB bits, the creation fields and the
        // kernel's tail are left alone.
        EXPECT_EQ(st.st_crtim.tv_sec, static_cast<int32_t>(0xABABABAB));
        EXPECT_EQ(st.st_smb_attr, 0xABABABABu);
        EXPECT_EQ(st.st_reserved[0], 0xAB);
    }

    TERV_STAT st;
    // Asked about the link, the LStat calls must describe the link itself, where Stat above went
    // through it.
    ASSERT_EQ(TLIBCFileLStat(link_.c_str(), 1, &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(TLIBCFileLStatCaseless("/tmp/st/LINK", 1, &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(FileStat, CreationTimeSetIsReadBackByEveryVariant)
{
    // The order is access, modification, creation. Seconds and nanoseconds differ in every entry,
    // so a swapped field shows. Flags 3 combine 1, which sets the first two, with 2, which sets
    // the creation time.
    const TERV_TIMESPEC times[3] = {{1500000000, 1}, {1600000000, 2}, {1400000000, 123456789}};
    ASSERT_EQ(TLIBCFileUTime(file_.c_str(), 3, times), 0);
    // Flags 9 are 1 for the standard fields plus 8 for the creation time. Stat is given the link
    // here, so it must also read the creation time from the target.
    const Variant variants[] = {
        {"Stat", [&](TERV_STAT *st) { return TLIBCFileStat(link_.c_str(), 9, st); }},
        {"StatCaseless", [&](TERV_STAT *st) { return TLIBCFileStatCaseless("/tmp/st/FILE.txt", 9, st); }},
        {"LStat", [&](TERV_STAT *st) { return TLIBCFileLStat(file_.c_str(), 9, st); }},
        {"FStat", [&](TERV_STAT *st) { return TLIBCFileFStat(fd_, 9, st); }},
    };
    for (const auto &v : variants) {
        SCOPED_TRACE(v.name);
        TERV_STAT st = Filled(0);
        ASSERT_EQ(v.call(&st), 0);
        EXPECT_EQ(st.st_atim, times[0]);
        EXPECT_EQ(st.st_mtim, times[1]);
        EXPECT_EQ(st.st_crtim, times[2]);
    }

    TERV_TIMESPEC crtime{};
    ASSERT_EQ(TLIBCFileCrTimeGet(file_.c_str(), nullptr, 0, &crtime), 0);
    EXPECT_EQ(crtime, times[2]);
    // The third argument set to 1 makes the lookup ignore case, which this path needs for both
    // "ST" and "file.txt".
    ASSERT_EQ(TLIBCFileCrTimeGet("/tmp/ST/file.txt", nullptr, 1, &crtime), 0);
    EXPECT_EQ(crtime, times[2]);
}

TEST_F(FileStat, SmbAttributeBitsAreTheStandInsWordWithFlag2)
{
    // Flags 3 add the SMB bits to the standard fields. A file with no stored word has to read as
    // 0, so the 0xAB filling must be overwritten and not left in place.
    TERV_STAT st = Filled(0xAB);
    ASSERT_EQ(TLIBCFileStat(file_.c_str(), 3, &st), 0);
    EXPECT_EQ(st.st_smb_attr, 0u);
    // The word is stored with its low byte first: flags in byte 0 and zeros after it read back as
    // the same small number.
    const unsigned char word[4] = {TERVST_SMB_ARCHIVE | TERVST_SMB_HIDDEN, 0, 0, 0};
    ASSERT_EQ(setxattr(file_.c_str(), TERVST_SMB_ATTR_XATTR, word, sizeof word, 0), 0);
    const Variant variants[] = {
        {"Stat", [&](TERV_STAT *s) { return TLIBCFileStat(link_.c_str(), 3, s); }},
        {"FStat", [&](TERV_STAT *s) { return TLIBCFileFStat(fd_, 3, s); }},
    };
    for (const auto &v : variants) {
        SCOPED_TRACE(v.name);
        st = Filled(0);
        ASSERT_EQ(v.call(&st), 0);
        EXPECT_EQ(st.st_smb_attr, static_cast<uint32_t>(TERVST_SMB_ARCHIVE | TERVST_SMB_HIDDEN));
    }
}

TEST_F(FileStat, BirthTimeServesWhenNoCreationTimeWasSet)
{
    // tmpfs records birth times; nothing set ours.
    struct statx sx {};
    // Reads the birth time straight from the kernel, which marks in stx_mask what it could supply.
    // Without the check on that bit the comparison below could be made against a field that was
    // never filled.
    ASSERT_EQ(statx(AT_FDCWD, file_.c_str(), 0, STATX_BTIME, &sx), 0);
    ASSERT_TRUE(sx.stx_mask & STATX_BTIME);
    TERV_STAT st;
    // The fixture set the access time to 1000000, far earlier than the file's birth, so falling
    // back to the earliest time would give a different result. The birth time has to win over it.
    ASSERT_EQ(TLIBCFileStat(file_.c_str(), 9, &st), 0);
    EXPECT_EQ(st.st_crtim, (TERV_TIMESPEC{static_cast<int32_t>(sx.stx_btime.tv_sec),
                                         static_cast<int32_t>(sx.stx_btime.tv_nsec)}));
}

// ext2 with 128-byte inodes records no birth time.
class FileStatExt2 : public testing::Test {
protected:
    const std::string file_ = "/mnt/ext2/file";
    void SetUp() override
    {
        // The steps depend on each other: the image needs its directory, the block device needs
        // the image, and the mount needs both the device and a mount point. The times are set last
        // because writing the file would change them.
        txmtest::MakeDirs("/tmp/img");
        auto r = txmtest::Run({"/sbin/mkfs.ext2", "-q", "-F", "-I", "128", "/tmp/img/ext2.img", "2048k"});
        ASSERT_EQ(r.status, 0) << r.err;
        txmtest::AttachBlockDevice("/dev/txmext2", "/tmp/img/ext2.img");
        txmtest::MakeDirs("/mnt/ext2");
        ASSERT_EQ(mount("/dev/txmext2", "/mnt/ext2", "ext2", 0, nullptr), 0) << strerror(errno);
        txmtest::WriteFile(file_, "x");
        // Whole seconds: these inodes keep no nanoseconds. Change time is now.
        SetTimes(file_, {3000, 0}, {2000, 0});
    }
    void TearDown() override { umount("/mnt/ext2"); }
};

TEST_F(FileStatExt2, MissingCreationTimeIsTheEarliestOtherTime)
{
    // Confirms the premise of the test: if this file system did supply a birth time, the fallback
    // below would never be reached.
    struct statx sx {};
    ASSERT_EQ(statx(AT_FDCWD, file_.c_str(), 0, STATX_BTIME, &sx), 0);
    ASSERT_FALSE(sx.stx_mask & STATX_BTIME);

    // With the standard fields the record itself supplies the times.
    TERV_STAT st;
    // The candidates are access 3000, modification 2000 and a change time of now, so the earliest
    // is 2000.
    ASSERT_EQ(TLIBCFileStat(file_.c_str(), 9, &st), 0);
    EXPECT_EQ(st.st_crtim, (TERV_TIMESPEC{2000, 0}));

    // Without them a second call fetches the times aside: the record keeps
    // only the creation time.
    st = Filled(0xAB);
    ASSERT_EQ(TLIBCFileStat(file_.c_str(), 8, &st), 0);
    EXPECT_EQ(st.st_crtim, (TERV_TIMESPEC{2000, 0}));
    EXPECT_EQ(st.st_mtim.tv_sec, static_cast<int32_t>(0xABABABAB));

    TERV_TIMESPEC crtime{};
    // With a null record the function has to fetch the times itself, and reaches the same 2000.
    ASSERT_EQ(TLIBCFileCrTimeGet(file_.c_str(), nullptr, 0, &crtime), 0);
    EXPECT_EQ(crtime, (TERV_TIMESPEC{2000, 0}));
    // A record the caller holds completes it instead.
    TERV_STAT held = Filled(0);
    held.st_atim = {700, 0};
    held.st_mtim = {500, 1};
    held.st_ctim = {600, 0};
    ASSERT_EQ(TLIBCFileCrTimeGet(file_.c_str(), &held, 0, &crtime), 0);
    EXPECT_EQ(crtime, (TERV_TIMESPEC{500, 1}));

    // Our setter records one even here.
    const TERV_TIMESPEC times[3] = {{0, 0}, {0, 0}, {1234, 5}};
    ASSERT_EQ(TLIBCFileUTime(file_.c_str(), 2, times), 0);
    ASSERT_EQ(TLIBCFileStat(file_.c_str(), 9, &st), 0);
    EXPECT_EQ(st.st_crtim, (TERV_TIMESPEC{1234, 5}));
}

TEST(TimeSpec, FillTakesTheEarliestRecordedTime)
{
    struct Case {
        const char *name;
        TERV_TIMESPEC atime, mtime, ctime, want;
    };
    // An access time of 0 or -1 seconds counts as unset and is passed over, even though it would
    // be the smallest, and -1 is skipped whatever its nanoseconds are. Any other negative value,
    // such as -5, is a real time and can win.
    const Case cases[] = {
        {"access earliest", {100, 0}, {200, 0}, {300, 0}, {100, 0}},
        {"modification earliest", {300, 0}, {100, 0}, {200, 0}, {100, 0}},
        {"change earliest", {300, 0}, {200, 0}, {100, 0}, {100, 0}},
        {"nanoseconds decide", {100, 9}, {100, 3}, {100, 7}, {100, 3}},
        {"unset access time skipped", {0, 0}, {300, 0}, {200, 0}, {200, 0}},
        {"access time -1 skipped", {-1, 5}, {200, 0}, {300, 0}, {200, 0}},
        {"negative seconds count", {-5, 0}, {200, 0}, {300, 0}, {-5, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TERV_STAT st = Filled(0);
        st.st_atim = c.atime;
        st.st_mtim = c.mtime;
        st.st_ctim = c.ctime;
        // A start value that no case expects, so a call that wrote nothing would fail.
        TERV_TIMESPEC got{42, 42};
        TLIBCFileCrTimeFill(&got, &st);
        EXPECT_EQ(got, c.want);
    }
}

TEST(TimeSpec, CompareOrdersBySecondsThenNanoseconds)
{
    struct Case {
        TERV_TIMESPEC a, b;
        int want;
    };
    // Seconds come first: {2, 0} is later than {1, 999999999} although its nanoseconds are
    // smaller. The signs are exactly 1, 0 and -1.
    const Case cases[] = {
        {{2, 0}, {1, 999999999}, 1}, {{-1, 0}, {0, 0}, -1}, {{5, 1}, {5, 2}, -1}, {{5, 2}, {5, 2}, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(TLIBCTimeSpecCompare(&c.a, &c.b), c.want) << c.a << " vs " << c.b;
        // Swapping the arguments has to negate the result, which also covers equal times, where 0
        // stays 0.
        EXPECT_EQ(TLIBCTimeSpecCompare(&c.b, &c.a), -c.want) << c.b << " vs " << c.a;
    }
    // Only 0 and -1 stand for an unset time, and the neighbouring values 1 and -2 are real ones.
    // TLIBCFileCrTimeFill passes over access times by the same rule.
    EXPECT_TRUE(TLIBCTimeIsUnset(0));
    EXPECT_TRUE(TLIBCTimeIsUnset(-1));
    EXPECT_FALSE(TLIBCTimeIsUnset(1));
    EXPECT_FALSE(TLIBCTimeIsUnset(-2));
}

TEST(FileStatCaseless, FindsEveryComponentIgnoringCase)
{
    // Each file has a different length, so the size in the record tells which one was found.
    txmtest::WriteFile("/tmp/AbC", "1");
    txmtest::WriteFile("/tmp/Dir/Sub/\xC3\x84rger.TXT", "22");  // "Ärger.TXT"
    txmtest::WriteFile("/tmp/both/Same", "333");
    txmtest::WriteFile("/tmp/both/same", "4444");
    struct Case {
        const char *query;
        int64_t size;   // of the file it must find
    };
    // Folding goes beyond ASCII: the bytes C3 84 and C3 A4 are the upper and lower case of one
    // letter and must match. "." and ".." have to work between components that are themselves in
    // the wrong case. Where two entries differ only in case, the exact spelling is taken, so
    // "same" gives 4 and "Same" gives 3.
    const Case cases[] = {
        {"/tmp/abc", 1},
        {"/TMP/ABC", 1},
        {"/tmp/dIR/sUB/\xC3\xA4RGER.txt", 2},  // "äRGER.txt"
        {"/tmp/Dir/./sub/../Sub/\xC3\x84rger.txt", 2},
        {"/tmp/both/same", 4},  // an exact name wins
        {"/tmp/both/Same", 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.query);
        TERV_STAT st;
        ASSERT_EQ(TLIBCFileStatCaseless(c.query, 1, &st), 0);
        EXPECT_EQ(st.st_size, c.size);
    }

    // Only the caseless variants ignore case; a name no entry matches fails.
    TERV_STAT st;
    TLIBCErrSetCode(0);
    EXPECT_EQ(TLIBCFileStat("/tmp/abc", 1, &st), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_READ_FAILED);
    // These fail for different reasons: no such entry, a regular file used as a directory, a
    // missing directory in the middle, and a trailing slash after a name that is not a directory.
    const char *misses[] = {"/tmp/abd", "/tmp/abc/x", "/tmp/nodir/abc", "/tmp/abc/"};
    for (const char *miss : misses) {
        TLIBCErrSetCode(0);
        EXPECT_EQ(TLIBCFileStatCaseless(miss, 1, &st), -1) << miss;
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_READ_FAILED) << miss;
    }
}

TEST(FileStatErrors, BadArgumentsAndFailedCalls)
{
    txmtest::WriteFile("/tmp/f", "");
    int fd = open("/tmp/f", O_RDONLY);
    ASSERT_GE(fd, 0);
    TERV_STAT st;
    TERV_TIMESPEC t;
    struct Case {
        // The text of the failed argument check as it appears in the log, so it has to match the
        // library's wording exactly, including whether null is spelled NULL or ((void *)0).
        const char *condition;  // empty: the call itself fails
        int code;
        std::function<int()> call;
    };
    // The codes are given as numbers, which pins their values: renumbering a constant would pass
    // the tests that use its name but fail here. The plain calls reject TERVST_IS_CASELESS, so
    // ignoring case is available only through the caseless functions.
    const Case cases[] = {
        {"((void *)0) != szFilePath", 0x0D00, [&] { return TLIBCFileStat(nullptr, 1, &st); }},
        {"((void *)0) != pSt", 0x0D00, [&] { return TLIBCFileStat("/tmp/f", 1, nullptr); }},
        {"!(flags & TERVST_IS_CASELESS)", 0x0D00,
         [&] { return TLIBCFileStat("/tmp/f", 1 | TERVST_IS_CASELESS, &st); }},
        {"!(flags & TERVST_IS_CASELESS)", 0x0D00,
         [&] { return TLIBCFileLStat("/tmp/f", 9 | TERVST_IS_CASELESS, &st); }},
        {"((void *)0) != szFilePath", 0x0D00, [&] { return TLIBCFileLStatCaseless(nullptr, 1, &st); }},
        {"0 <= fd", 0x0D00, [&] { return TLIBCFileFStat(-1, 1, &st); }},
        {"NULL != pSt", 0x0D00, [&] { return TLIBCFileFStat(fd, 1, nullptr); }},
        {"!(flags & TERVST_IS_CASELESS)", 0x0D00, [&] { return TLIBCFileFStat(fd, TERVST_IS_CASELESS, &st); }},
        {"((void *)0) != szFilePath", 0x0D00, [&] { return TLIBCFileCrTimeGet(nullptr, nullptr, 0, &t); }},
        {"NULL != pTimeSpec", 0x0D00, [&] { return TLIBCFileCrTimeGet("/tmp/f", nullptr, 0, nullptr); }},
        {"", 0x0A00, [&] { return TLIBCFileStat("/tmp/missing", 9, &st); }},
        {"", 0x0A00, [&] { return TLIBCFileLStat("/tmp/f/x", 1, &st); }},
        {"", 0x0A00, [&] { return TLIBCFileFStat(999, 1, &st); }},
        {"", 0x0A00, [&] { return TLIBCFileCrTimeGet("/tmp/missing", &st, 0, &t); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.condition);
        // Both the log and the code are cleared for every case, so what is checked below comes
        // from this one call.
        txmtest::SyslogClear();
        TLIBCErrSetCode(0);
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(TLIBCErrGet(), c.code);
        EXPECT_STREQ(TLIBCErrGetFile(), "file_stat.cpp");
        // A bad argument is a caller's mistake and is logged. A failed system call only sets the
        // code and must leave the log empty.
        if (*c.condition != '\0') {
            EXPECT_TRUE(txmtest::SyslogContains(std::string("Invaild Argument (") + c.condition + ")=[0]"));
        } else {
            EXPECT_TRUE(txmtest::SyslogEntries().empty());
        }
    }
    close(fd);
}

class FileUTime : public testing::Test {
protected:
    const std::string file_ = "/tmp/ut/file";
    const std::string link_ = "/tmp/ut/link";
    void SetUp() override
    {
        txmtest::WriteFile(file_, "x");
        ASSERT_EQ(symlink(file_.c_str(), link_.c_str()), 0);
        // Only the file gets the old time, through its own path. The link keeps the time it was
        // made, so the two can be told apart later.
        SetTimes(file_, {1000, 0}, {1000, 0});
    }
    // Uses the LStat form so that the link's path gives the link's own times. The check is an
    // EXPECT because an ASSERT cannot be used in a function that returns a value, so after a
    // failed call the zeroed record is returned.
    TERV_STAT Stat(const std::string &path)
    {
        TERV_STAT st = Filled(0);
        EXPECT_EQ(TLIBCFileLStat(path.c_str(), 9, &st), 0);
        return st;
    }
};

TEST_F(FileUTime, WithoutTimesSetsTheCurrentTime)
{
    // File times come from a finer clock than time(), so they may run up
    // to a tick ahead of it.
    time_t before = time(nullptr);
    ASSERT_EQ(TLIBCFileUTime(file_.c_str(), 1, nullptr), 0);
    TERV_STAT st = Stat(file_);
    // The fixture left the time at 1000, so a call that changed nothing fails here.
    EXPECT_GE(st.st_mtim.tv_sec, before);
    EXPECT_LE(st.st_mtim.tv_sec, time(nullptr) + 1);
    EXPECT_EQ(st.st_atim, st.st_mtim);
}

TEST_F(FileUTime, NoFollowSetsTheLinkItself)
{
    const TERV_TIMESPEC times[3] = {{5000, 1}, {6000, 2}, {0, 0}};
    // The 0x1000 bit stops at the link, so the link gets 6000 and the file keeps 1000. The same
    // call without that bit, further down, passes through the link and changes the file.
    ASSERT_EQ(TLIBCFileUTime(link_.c_str(), 0x1001, times), 0);
    EXPECT_EQ(Stat(link_).st_mtim, times[1]);
    EXPECT_EQ(Stat(file_).st_mtim, (TERV_TIMESPEC{1000, 0}));

    ASSERT_EQ(TLIBCFileUTime(link_.c_str(), 1, times), 0);
    EXPECT_EQ(Stat(file_).st_mtim, times[1]);
}

TEST_F(FileUTime, CreationTimeNeedsTimesAndChangesNothingWithout)
{
    txmtest::SyslogClear();
    TLIBCErrSetCode(0);
    // Flags 3 ask for a creation time, and there is no current-time default for it as there is
    // with flag 1 alone. The arguments are checked before any step runs, so the modification time
    // stays at 1000 as well.
    EXPECT_EQ(TLIBCFileUTime(file_.c_str(), 3, nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    EXPECT_TRUE(txmtest::SyslogContains("Invaild Argument (((void *)0) != pTime)=[0]"));
    EXPECT_EQ(Stat(file_).st_mtim, (TERV_TIMESPEC{1000, 0}));

    TLIBCErrSetCode(0);
    EXPECT_EQ(TLIBCFileUTime(nullptr, 1, nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    EXPECT_TRUE(txmtest::SyslogContains("Invaild Argument (((void *)0) != szFilePath)=[0]"));
}

TEST_F(FileUTime, FailuresSetTheCodeAndLogOnlyWhenAsked)
{
    const TERV_TIMESPEC good[3] = {{1, 0}, {2, 0}, {3, 0}};
    // Nanoseconds run up to 999999999, so this is one too many. It stands only in the creation
    // time, leaving the first two entries valid.
    const TERV_TIMESPEC badNsec[3] = {{1, 0}, {2, 0}, {3, 1000000000}};
    struct Case {
        const char *path;
        int flags;
        const TERV_TIMESPEC *times;
        const char *logged;  // null: nothing logged
    };
    // The 0x2000 bit turns logging on. Flag 1 runs the utimensat step and flag 2 the TERVUtime
    // step after it, so 0x2003 on a missing file stops at the first and names only that one.
    // Without 0x2000, as in the last case, the code is still set but nothing is logged.
    const Case cases[] = {
        {"/tmp/ut/missing", 0x2001, good, "failed to __NR_utimensat [/tmp/ut/missing], err: No such file or directory"},
        {"/tmp/ut/missing", 0x2003, good, "failed to __NR_utimensat [/tmp/ut/missing]"},
        {"/tmp/ut/missing", 0x2002, good, "failed to TERVUtime [/tmp/ut/missing], err: No such file or directory"},
        {"/tmp/ut/file", 0x2002, badNsec, "failed to TERVUtime [/tmp/ut/file], err: Invalid argument"},
        {"/tmp/ut/missing", 0x0003, good, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.path << " flags " << std::hex << c.flags);
        txmtest::SyslogClear();
        TLIBCErrSetCode(0);
        EXPECT_EQ(TLIBCFileUTime(c.path, c.flags, c.times), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_SYSTEM_FAILED);
        auto entries = txmtest::SyslogEntries();
        if (c.logged == nullptr) {
            EXPECT_TRUE(entries.empty());
        } else {
            ASSERT_EQ(entries.size(), 1u);  // a failed first step skips the second
            EXPECT_NE(entries[0].message.find(c.logged), std::string::npos) << entries[0].message;
        }
    }
}

TEST(FileUTimeErrSet, MapsErrnoToTheCode)
{
    struct Case {
        int err;
        int code;
    };
    // EPERM, EACCES and ENOSYS share one code, and the other errors listed share a second one.
    const Case cases[] = {{EPERM, 0xD900}, {EACCES, 0xD900}, {ENOSYS, 0xD900},
                          {ENOENT, 0x8100}, {EINVAL, 0x8100}, {EROFS, 0x8100}};
    for (const auto &c : cases) {
        // The function takes its input from errno, so nothing that might change errno may come
        // between these two lines.
        errno = c.err;
        TLIBCFileUTimeErrSet();
        EXPECT_EQ(TLIBCErrGet(), c.code) << strerror(c.err);
    }
}

}  // namespace
