// Attribute stream files: their layout, writes and failed writes, the fork moved intact, locks, copies.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "ea_test_util.h"
#include "terv_share.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"
#include "txm_test.h"

namespace {

// Checks the attribute stream format from both sides: what TERVEASOpen accepts or refuses, and the
// bytes TERVEASWrite leaves on disk. OneAttributeFile is the hand-made reference, compared whole
// or patched word by word into damaged and unusual files. OpenStream holds a descriptor and its
// handle for a scope, while Values opens the path anew, so its checks see the file and not the
// handle's memory. Tests that use kFile write its starting content first, and must not run at the
// same time.
constexpr const char *kFile = "/tmp/stream";

using eatest::Be16;
using eatest::Be32;
using eatest::Stream;

// Writes the big-endian word at the offset of the file's bytes.
void Patch32(std::string &bytes, size_t at, uint32_t v)
{
    bytes.replace(at, 4, Be32(v));
}

// The file that one attribute "a" holding "xyz" gives, written out by hand.
std::string OneAttributeFile()
{
    // Offsets to know when patching: descriptors at 26 and 38 (id, offset, length), the attribute
    // header at 84 with data start at 96, data length at 100 and count at 118, the entry at 120,
    // the value at 136.
    std::string f;
    f += std::string("\x00\x05\x16\x07", 4) + Be32(0x00020000) + "Mac OS X        " + Be16(2);
    // 50 + 89 = 139 is the file's size, and so also the offset of the empty fork below.
    f += Be32(9) + Be32(50) + Be32(89);     // Finder Info up to the end of the values
    f += Be32(2) + Be32(139) + Be32(0);     // resource fork behind them
    f += std::string(32, '\0') + std::string(2, '\0');
    f += "ATTR" + Be32(0) + Be32(139) + Be32(136) + Be32(3) + std::string(12, '\0') + Be16(0) + Be16(1);
    // An entry is 11 fixed bytes and the name with its terminator, padded to a multiple of four:
    // 11 + 2 = 13 becomes 16. The length byte counts the terminator, hence 2. The literal is split
    // because \x02a would be read as one hex escape.
    f += Be32(136) + Be32(3) + Be16(0) + std::string("\x02" "a\0", 3) + std::string(3, '\0');
    f += "xyz";
    return f;
}

// A stream file opened for writing, with its handle.
class OpenStream {
public:
    // fd_ must be declared before eas_, which is built from it. A failed open only leaves a null
    // handle, so a test has to check get() itself.
    explicit OpenStream(const char *path = kFile, int lock = TERV_EAS_LOCK_EXCLUSIVE)
        : fd_(open(path, O_RDWR | O_CREAT, 0644)), eas_(fd_.get() >= 0 ? TERVEASOpen(fd_.get(), lock) : nullptr)
    {
    }
    TERV_EA_STREAM *get() const { return eas_.get(); }
    TERV_EA_STREAM *operator->() const { return eas_.get(); }
    int Write(const std::string &name, const std::string &value, int offset = 0, int flags = 0)
    {
        return TERVEASWrite(eas_.get(), name.c_str(), value.data(), static_cast<int>(value.size()), offset, flags);
    }

private:
    tlibc::Fd fd_;  // closed after the handle
    Stream eas_;
};

// Every attribute of the file with its value, read through a shared handle.
std::map<std::string, std::string> Values(const char *path = kFile)
{
    return eatest::Values(path);
}

// Runs fn in a child process and gives its exit status.
template <typename Fn>
int InChild(Fn fn)
{
    pid_t pid = fork();
    // _exit keeps the child from running the parent's exit handlers or flushing a copy of its
    // buffered output.
    if (pid == 0) _exit(fn());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// True when no process holds a lock on the file: another one can take it.
bool Unlocked(const char *path = kFile)
{
    // The probe needs a child, because record locks of one process never conflict with each other
    // and a forked child does not inherit them.
    return InChild([path] {
               int fd = open(path, O_RDWR);
               struct flock fl {};
               fl.l_type = F_WRLCK;
               fl.l_whence = SEEK_SET;
               return fd >= 0 && fcntl(fd, F_SETLK, &fl) == 0 ? 0 : 1;
           }) == 0;
}

TEST(EAStream, EmptyFileGetsANewHeaderInMemoryOnly)
{
    txmtest::WriteFile(kFile, "");
    {
        OpenStream s;
        ASSERT_NE(s.get(), nullptr);
        EXPECT_EQ(s->attr_count, 0);
        EXPECT_EQ(s->data_start, 120u);
        EXPECT_EQ(s->entries[0].id, 9u);
        EXPECT_EQ(s->entries[0].offset, 50u);
        EXPECT_EQ(s->entries[0].length, 32u);
        EXPECT_EQ(s->entries[1].id, 2u);
        EXPECT_EQ(s->entries[1].offset, 82u);
        EXPECT_EQ(s->entries[1].length, 0u);
        EXPECT_EQ(s->lock, TERV_EAS_LOCK_EXCLUSIVE);
    }
    EXPECT_EQ(txmtest::ReadFile(kFile), "");
    EXPECT_TRUE(Unlocked());
}

TEST(EAStream, FirstAttributeGivesTheWholeLayout)
{
    txmtest::WriteFile(kFile, "");
    {
        OpenStream s;
        ASSERT_EQ(s.Write("a", "xyz"), 3);
    }
    EXPECT_EQ(txmtest::ReadFile(kFile), OneAttributeFile());
}

TEST(EAStream, WritesIntoNewAndExistingValues)
{
    txmtest::WriteFile(kFile, "");
    OpenStream s;
    ASSERT_EQ(s.Write("abcd", "12345"), 5);
    EXPECT_EQ(s->data_start, 136u);  // a 5-byte name takes 16 bytes
    ASSERT_EQ(s.Write("abcde", "second"), 6);
    EXPECT_EQ(s->data_start, 156u);  // a 6-byte name takes 20
    // Values takes a shared lock while s still holds the exclusive one, so this relies on two
    // handles of one process not shutting each other out.
    EXPECT_EQ(Values(), (std::map<std::string, std::string>{{"abcd", "12345"}, {"abcde", "second"}}));

    ASSERT_EQ(s.Write("abcd", "xy", 0, TERV_EAS_WRITE_EXISTING), 2);
    EXPECT_EQ(Values()["abcd"], "xy345");
    ASSERT_EQ(s.Write("abcd", "wxyz", 3, TERV_EAS_WRITE_EXISTING | TERV_EAS_WRITE_MUST_EXIST), 4);
    EXPECT_EQ(Values()["abcd"], std::string("xy3wxyz"));
    // Past the end of a value the gap is zero.
    ASSERT_EQ(s.Write("new", "v", 2), 1);
    // The write returned 1, the bytes given, although the gap of two makes the value three bytes
    // long.
    EXPECT_EQ(Values()["new"], std::string("\0\0v", 3));
    EXPECT_EQ(Values()["abcde"], "second");

    const std::string before = txmtest::ReadFile(kFile);
    errno = 0;
    EXPECT_EQ(s.Write("abcd", "zz"), -1);
    EXPECT_EQ(errno, EEXIST);
    // An empty value for an existing name succeeds and changes nothing, where the non-empty one
    // above was refused.
    EXPECT_EQ(s.Write("abcd", ""), 0);
    errno = 0;
    EXPECT_EQ(s.Write("missing", "zz", 0, TERV_EAS_WRITE_MUST_EXIST), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(txmtest::ReadFile(kFile), before);
}

TEST(EAStream, FailedWriteLeavesTheHandleAsItWas)
{
    txmtest::WriteFile(kFile, "");
    {
        OpenStream s;
        ASSERT_EQ(s.Write("a", "first"), 5);
        ASSERT_EQ(s.Write("b", "second"), 6);
    }
    const std::string good = txmtest::ReadFile(kFile);
    OpenStream s;
    const TERV_EA_STREAM before = *s.get();
    const TERV_EA_ENTRY a = s->attrs[0], b = s->attrs[1];
    // The values vanish behind the handle's back: moving "a" behind "b" fails.
    ASSERT_EQ(truncate(kFile, 160), 0);
    // The file had 120 + 2 * 16 + 5 + 6 = 163 bytes, so the cut at 160 took the last three bytes
    // of the values and reading them comes up short.
    EXPECT_EQ(s.Write("a", "grown value", 0, TERV_EAS_WRITE_EXISTING), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_READ_FAILED);
    EXPECT_EQ(s->attr_count, 2);
    EXPECT_EQ(s->data_start, before.data_start);
    EXPECT_EQ(s->data_length, before.data_length);
    EXPECT_EQ(s->attrs[0].name, a.name);
    EXPECT_EQ(s->attrs[0].offset, a.offset);
    EXPECT_EQ(s->attrs[1].name, b.name);
    EXPECT_EQ(s->attrs[1].offset, b.offset);

    // s writes through its old descriptor while Values opens by path, so the good bytes must go
    // back into the same inode. Any leftover of the failed move in the handle would then misplace
    // "c".
    txmtest::WriteFile(kFile, good);
    ASSERT_EQ(s.Write("c", "third"), 5);
    EXPECT_EQ(Values(), (std::map<std::string, std::string>{{"a", "first"}, {"b", "second"}, {"c", "third"}}));
}

TEST(EAStream, NamesMustFitTheirLengthByte)
{
    txmtest::WriteFile(kFile, "");
    OpenStream s;
    // The length byte counts the terminator: 255 + 1 = 256 does not fit, 254 + 1 = 255 does.
    EXPECT_EQ(s.Write(std::string(255, 'n'), "v"), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    EXPECT_EQ(txmtest::ReadFile(kFile), "");
    ASSERT_EQ(s.Write(std::string(254, 'n'), "v"), 1);
    EXPECT_EQ(Values()[std::string(254, 'n')], "v");
}

TEST(EAStream, WritingNeedsTheExclusiveLock)
{
    txmtest::WriteFile(kFile, OneAttributeFile());
    // The descriptor is read-write here too, so the refusal comes from the handle's lock mode.
    OpenStream s(kFile, TERV_EAS_LOCK_SHARED);
    ASSERT_NE(s.get(), nullptr);
    EXPECT_EQ(s.Write("b", "v"), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_PERMISSION_DENIED);
    EXPECT_EQ(txmtest::ReadFile(kFile), OneAttributeFile());
}

TEST(EAStream, ForkBehindTheValuesMovesIntactWhenTheyGrow)
{
    std::string fork;
    // Adding i / 256 makes the 256-byte blocks differ (byte 0 is 0, byte 256 is 1), so a misplaced
    // block shows.
    for (int i = 0; i < 20000; ++i) fork += static_cast<char>(i * 7 + i / 256);
    std::string file = OneAttributeFile();
    Patch32(file, 46, 20000);
    txmtest::WriteFile(kFile, file + fork);
    {
        OpenStream s;
        // In all the fork moves from 139 to 198, far less than its own length, so the old and new
        // places overlap. A piecewise copy from the front would overwrite bytes not yet read.
        ASSERT_EQ(s.Write("a", std::string(40, 'g'), 0, TERV_EAS_WRITE_EXISTING), 40);
        ASSERT_EQ(s.Write("b", "second"), 6);
    }
    const std::string out = txmtest::ReadFile(kFile);
    // 120 + two 16-byte entries + 40 + 6.
    const size_t forkStart = 198;
    ASSERT_EQ(out.size(), forkStart + fork.size());
    EXPECT_TRUE(out.substr(forkStart) == fork);
    EXPECT_EQ(out.substr(38, 12), Be32(2) + Be32(forkStart) + Be32(20000));
    EXPECT_EQ(Values(), (std::map<std::string, std::string>{{"a", std::string(40, 'g')}, {"b", "second"}}));
}

TEST(EAStream, MacCompanionWithRoomBeforeItsForkKeepsTheFork)
{
    // As Mac OS X writes "._" files: values, zero room to 3810, then the fork.
    std::string file = OneAttributeFile();
    // The Finder Info entry spans the attributes and the room behind them: 50 + 3760 = 3810, where
    // the fork starts.
    Patch32(file, 34, 3760);
    Patch32(file, 42, 3810);
    Patch32(file, 46, 286);
    file.resize(3810, '\0');
    const std::string fork = std::string("\x00\x00\x01\x00", 4) + std::string(12, 'r') + "This resource fork intentionally left blank   ";
    file += fork + std::string(286 - fork.size(), 'z');
    txmtest::WriteFile(kFile, file);
    {
        OpenStream s;
        ASSERT_EQ(s.Write("com.apple.quarantine", "q"), 1);
    }
    const std::string out = txmtest::ReadFile(kFile);
    // The new entry takes 11 + 20 + 1 = 32 bytes. The sum is 172, so the room is given up and the
    // fork moves down from 3810.
    const uint32_t end = 120 + 16 + 32 + 3 + 1;
    EXPECT_EQ(out.substr(26, 24), Be32(9) + Be32(50) + Be32(end - 50) + Be32(2) + Be32(end) + Be32(286));
    EXPECT_TRUE(out.substr(end, 286) == file.substr(3810));
    EXPECT_EQ(Values(), (std::map<std::string, std::string>{{"a", "xyz"}, {"com.apple.quarantine", "q"}}));
}

TEST(EAStream, FilesThatPointOutsideThemselvesAreRefused)
{
    struct Case {
        const char *what;
        size_t at;      // a big-endian word patched into the good file
        uint32_t value;
        int code;
    };
    // In the good file the data ends at 139. 136 + 0x100 passes that; 136 + 0xFFFFFFF0 wraps to
    // 120 in 32 bits, so a sum that is not widened would look valid; 138 + 3 = 141 is outside; 130
    // lies inside the entry that ends at 136. The word at 116 covers the flags and the count, and
    // a second entry would find only three bytes left.
    const Case cases[] = {
        {"data length past the end", 100, 0x100, TLIBC_ERR_BAD_FORMAT},
        {"data length near 4 GiB", 100, 0xFFFFFFF0, TLIBC_ERR_BAD_FORMAT},
        {"value outside the data", 120, 138, TLIBC_ERR_BAD_FORMAT},
        {"data start inside the entries", 96, 130, TLIBC_ERR_BAD_FORMAT},
        {"Finder Info past the end", 34, 1000, TLIBC_ERR_BAD_FORMAT},
        {"fork apart from the Finder Info", 42, 138, TLIBC_ERR_BAD_FORMAT},
        {"fork past the end", 46, 1, TLIBC_ERR_BAD_FORMAT},
        {"more attributes than entries", 116, 2, TLIBC_ERR_READ_FAILED},
        {"no Finder Info", 26, 3, TLIBC_ERR_READ_FAILED},
    };
    for (const auto &c : cases) {
        std::string file = OneAttributeFile();
        Patch32(file, c.at, c.value);
        txmtest::WriteFile(kFile, file);
        int fd = open(kFile, O_RDWR);
        EXPECT_EQ(TERVEASOpen(fd, TERV_EAS_LOCK_EXCLUSIVE), nullptr) << c.what;
        EXPECT_EQ(TLIBCErrGet(), c.code) << c.what;
        // Checked while fd is still open, since closing it would drop the process's record locks
        // and hide one left by the refused open.
        EXPECT_TRUE(Unlocked()) << c.what;
        close(fd);
    }

    txmtest::WriteFile(kFile, OneAttributeFile().substr(0, 81));
    int fd = open(kFile, O_RDWR);
    EXPECT_EQ(TERVEASOpen(fd, TERV_EAS_LOCK_SHARED), nullptr);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_READ_FAILED);
    EXPECT_TRUE(Unlocked());
    close(fd);
}

TEST(EAStream, OpenNeverWaitsForAnotherProcessLock)
{
    txmtest::WriteFile(kFile, OneAttributeFile());
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(kFile, O_RDWR);
        TERV_EA_STREAM *eas = TERVEASOpen(fd, TERV_EAS_LOCK_EXCLUSIVE);
        char c = eas != nullptr ? 'y' : 'n';
        // Reports the result, then blocks until the parent has made its attempts, so the lock is
        // held throughout them.
        if (write(ready[1], &c, 1) != 1 || read(done[0], &c, 1) != 1) _exit(2);
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    int fd = open(kFile, O_RDONLY);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(TERVEASOpen(fd, TERV_EAS_LOCK_SHARED), nullptr);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_LOCK_FAILED);
    EXPECT_EQ(TERVEASAttrCount(fd), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    ASSERT_EQ(write(done[1], "x", 1), 1);
    // The lock goes when the child exits; without this wait the next count could still fail.
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(TERVEASAttrCount(fd), 1);
    close(fd);
}

TEST(EAStream, AttributeCounts)
{
    txmtest::WriteFile(kFile, "");
    int fd = open(kFile, O_RDONLY);
    EXPECT_EQ(TERVEASAttrCount(fd), 0);
    close(fd);

    // A "._" file of Mac OS X without attributes: a bare 32-byte Finder Info.
    std::string bare = OneAttributeFile().substr(0, 82);
    // Cut to 82 bytes, the file ends with the Finder Info, so the length must be 32 and not 89.
    Patch32(bare, 34, 32);
    Patch32(bare, 42, 82);
    Patch32(bare, 46, 0);
    txmtest::WriteFile(kFile, bare);
    fd = open(kFile, O_RDONLY);
    EXPECT_EQ(TERVEASAttrCount(fd), 0);
    close(fd);
    EXPECT_EQ(TERVEASAttrCount(-1), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

TEST(EAStream, SearchFindsTheLastOfEqualNames)
{
    txmtest::WriteFile(kFile, "");
    {
        OpenStream s;
        ASSERT_EQ(s.Write("a", "first"), 5);
        ASSERT_EQ(s.Write("b", "second"), 6);
    }
    // Rename "b" to "a" in the second entry.
    std::string file = txmtest::ReadFile(kFile);
    // The second entry starts at 120 + 16 = 136 and its name 11 bytes further. Only a patch gives
    // equal names, as a write either refuses an existing name or changes its value.
    file[136 + 11] = 'a';
    txmtest::WriteFile(kFile, file);
    OpenStream s;
    EXPECT_EQ(TERVEASSearch(s.get(), "a"), 1);
    EXPECT_EQ(TERVEASSearch(s.get(), "b"), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_KEY_NOT_FOUND);
}

TEST(EAStream, CopyBetweenStreamsNeverReplacesAValue)
{
    txmtest::WriteFile("/tmp/src", "");
    {
        OpenStream s("/tmp/src");
        ASSERT_EQ(s.Write("one", "1"), 1);
        ASSERT_EQ(s.Write("two", std::string(3000, '2')), 3000);
        ASSERT_EQ(s.Write("three", "333"), 3);
    }
    struct Case {
        std::string existing;  // a value of "two" the destination already has
        int want;
        std::string two;
    };
    const Case cases[] = {
        {"", 0, std::string(3000, '2')},
        {"mine", -2, "mine"},
    };
    for (const auto &c : cases) {
        txmtest::WriteFile("/tmp/dst", "");
        if (!c.existing.empty()) {
            OpenStream d("/tmp/dst");
            ASSERT_EQ(d.Write("two", c.existing), static_cast<int>(c.existing.size()));
        }
        int src = open("/tmp/src", O_RDONLY);
        int dst = open("/tmp/dst", O_RDWR);
        // -2 reports that a name was already there; the other two attributes are still copied and
        // "mine" stays.
        EXPECT_EQ(TERVEASWriteToFd(src, dst), c.want) << c.existing;
        close(src);
        close(dst);
        auto values = Values("/tmp/dst");
        // Comes before the lookups, because operator[] inserts a missing name and would change the
        // size.
        EXPECT_EQ(values.size(), 3u);
        EXPECT_EQ(values["one"], "1");
        EXPECT_EQ(values["two"], c.two);
        EXPECT_EQ(values["three"], "333");
        EXPECT_TRUE(Unlocked("/tmp/src"));
        EXPECT_TRUE(Unlocked("/tmp/dst"));
    }
}

}  // namespace
