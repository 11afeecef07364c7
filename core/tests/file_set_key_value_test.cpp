// Key=value writers and their rewrite: owner and mode kept, plants refused, failures keep the old file.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tlibc.h"
#include "txm_test.h"

namespace {

// The tests share this directory and file, so each one first writes, plants or mounts the state it
// needs. CreatesAMissingFile makes only the directory and so counts on no settings.conf being
// there.
constexpr const char *kDir = "/tmp/kv";
constexpr const char *kFile = "/tmp/kv/settings.conf";

// What a rewrite may have left beside the file: "settings.conf.XXXXXX".
std::vector<std::string> TempFiles(const std::string &dir = kDir, const std::string &base = "settings.conf")
{
    // A directory that cannot be opened gives an empty list, the same answer as one with no
    // leftovers, so the result only means something while the directory exists.
    std::vector<std::string> found;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return found;
    for (dirent *e; (e = readdir(d)) != nullptr;) {
        std::string name = e->d_name;
        // At least one character must follow "settings.conf.", so the settings file itself (13
        // characters) never counts as a leftover.
        if (name.size() > base.size() + 1 && name.compare(0, base.size() + 1, base + ".") == 0) found.push_back(name);
    }
    closedir(d);
    return found;
}

// The caller owns the table and frees it with TLIBCSzHashFree. The setter gets the address of the
// pointer, so what is returned is whatever the pointer holds after the last insertion. An empty
// map gives an empty table, not null.
TLIB_SZHASH *Hash(const std::map<std::string, std::string> &entries)
{
    TLIB_SZHASH *pHash = TLIBCSzHashAlloc(512);
    for (const auto &[k, v] : entries) TLIBCSzHashSetValue(&pHash, k.c_str(), v.c_str());
    return pHash;
}

TEST(FileSetKeyValue, ReplacesTheFirstLineOrAppends)
{
    // A null format writes plain key=value, while TLIBC_INFO_LINE_FORMAT puts the value in double
    // quotes.
    struct Case {
        const char *before;
        const char *format;
        const char *after;
    };
    // Untouched lines must come back byte for byte, while a rewritten line ends in a bare newline:
    // in the last case "a=1" keeps its "\r\n" and "k=old\r\n" becomes "k=new\n". A commented key
    // is no match, so the key is appended after it.
    const Case cases[] = {
        {"a=1\nk=old\nb=2\n", nullptr, "a=1\nk=new\nb=2\n"},
        {"k=1\nx=0\nk=2\n", nullptr, "k=new\nx=0\n"},             // later lines of the key go
        {"  k  = v\n", nullptr, "  k  =new\n"},                   // the key as that line wrote it
        {"k\n", nullptr, "k=new\n"},
        {"a=1\n", nullptr, "a=1\nk=new\n"},
        {"a=1", nullptr, "a=1\nk=new\n"},                         // the last line is ended first
        {"", nullptr, "k=new\n"},
        {"#k=1\n;k=2\n", nullptr, "#k=1\n;k=2\nk=new\n"},
        {"k=\"old\"\n", TLIBC_INFO_LINE_FORMAT, "k=\"new\"\n"},
        {"a=1\r\nk=old\r\n", nullptr, "a=1\r\nk=new\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.before);
        txmtest::WriteFile(kFile, c.before);
        // The result is 1 whether the line was replaced, appended, or replaced with a second line
        // of the key dropped.
        ASSERT_EQ(TLIBCFileSetKeyValue(kFile, "k", "new", c.format), 1);
        EXPECT_EQ(txmtest::ReadFile(kFile), c.after);
        EXPECT_TRUE(TempFiles().empty());
    }
}

TEST(FileSetKeyValue, CreatesAMissingFile)
{
    txmtest::MakeDirs(kDir);
    ASSERT_EQ(TLIBCFileSetKeyValue(kFile, "k", "v", TLIBC_INFO_LINE_FORMAT), 1);
    EXPECT_EQ(txmtest::ReadFile(kFile), "k=\"v\"\n");

    // The code is cleared first so that the one read below can only come from this call. A missing
    // parent directory is not created: the writer fails at opening.
    TLIBCErrSetCode(0);
    EXPECT_EQ(TLIBCFileSetKeyValue("/tmp/nodir/file", "k", "v", nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_OPEN_FAILED);
}

TEST(FileSetKeys, OneRewriteForManyKeys)
{
    struct Case {
        const char *before;
        std::map<std::string, std::string> set;
        std::map<std::string, std::string> remove;
        const char *after;
        int changed;
    };
    // The result counts changes, so replacing b and removing c gives 2. Unlike
    // TLIBCFileSetKeyValue, this writer leaves later lines of a key in place and writes the key
    // afresh, so "  b = \"2\" " turns into "b=3" without its spaces.
    const Case cases[] = {
        {"a=1\nb=2\nc=3\n", {{"b", "20"}}, {{"c", ""}}, "a=1\nb=20\n", 2},
        {"k=1\nk=2\n", {{"k", "9"}}, {}, "k=9\nk=2\n", 1},        // only the first line of a key
        {"r=1\nr=2\n", {}, {{"r", ""}}, "r=2\n", 1},              // likewise for removal
        {"#b=1\n\n  b = \"2\" \n", {{"b", "3"}}, {}, "#b=1\n\nb=3\n", 1},
        {"a=1\n", {{"n", "x"}}, {}, "a=1\nn=x\n", 1},
        {"a=1", {{"n", "x"}}, {}, "a=1\nn=x\n", 1},               // appended on a line of its own
        {"", {}, {}, "", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.before);
        txmtest::WriteFile(kFile, c.before);
        TLIB_SZHASH *set = Hash(c.set);
        TLIB_SZHASH *remove = Hash(c.remove);
        EXPECT_EQ(TLIBCFileSetKeys(kFile, set, remove, nullptr), c.changed);
        EXPECT_EQ(txmtest::ReadFile(kFile), c.after);
        // Used up means emptied, not freed: the caller still has to free both tables.
        EXPECT_EQ(set->nItem, 0);  // both tables are used up
        TLIBCSzHashFree(set);
        TLIBCSzHashFree(remove);
    }
}

TEST(FileSetKeys, FormatAndAMissingFile)
{
    txmtest::MakeDirs(kDir);
    TLIB_SZHASH *set = Hash({{"a", "1"}, {"b", "2"}});
    // Either kind of change may be left out by passing null for its table, but the call at the end
    // of this test shows that leaving out both is a bad parameter.
    ASSERT_EQ(TLIBCFileSetKeys(kFile, set, nullptr, TLIBC_INFO_LINE_FORMAT), 2);
    TLIBCSzHashFree(set);
    EXPECT_EQ(txmtest::ReadFile(kFile), "a=\"1\"\nb=\"2\"\n");  // bucket order
    struct stat st;
    ASSERT_EQ(stat(kFile, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_TRUE(TempFiles().empty());

    TLIBCErrSetCode(0);
    EXPECT_EQ(TLIBCFileSetKeys(kFile, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

TEST(FileRemoveKey, DropsEveryLineOfTheKey)
{
    txmtest::WriteFile(kFile, "a=1\nk=2\n#k=3\n k = 4\n");
    // The result counts lines, not keys: "k=2" and " k = 4" make 2, since spaces around the key
    // are ignored, and the commented line stays.
    EXPECT_EQ(TLIBCFileRemoveKey(kFile, "k"), 2);
    EXPECT_EQ(txmtest::ReadFile(kFile), "a=1\n#k=3\n");

    // A rewrite that renames a new file into place would change the inode number, so comparing it
    // before and after shows a rewrite that equal content would hide.
    struct stat before, after;
    ASSERT_EQ(stat(kFile, &before), 0);
    TLIBCErrSetCode(0);
    EXPECT_EQ(TLIBCFileRemoveKey(kFile, "k"), 0);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_KEY_NOT_FOUND);
    ASSERT_EQ(stat(kFile, &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);  // not rewritten
    EXPECT_TRUE(TempFiles().empty());

    // A missing file returns -1 but leaves the error code at 0, so a caller has only the return
    // value to go by here, unlike the key not found above, which returns 0 and sets a code.
    TLIBCErrSetCode(0);
    EXPECT_EQ(TLIBCFileRemoveKey("/tmp/kv/missing", "k"), -1);
    EXPECT_EQ(TLIBCErrGet(), 0);
}

// Every writer that rewrites a file, applied to kFile.
struct Writer {
    const char *name;
    std::function<int()> run;
};
// On kOldContent each entry makes one change and returns 1. Any table is built inside the lambda,
// because TLIBCFileSetKeys empties the one it is given and an entry has to be runnable many times.
std::vector<Writer> Rewriters()
{
    return {
        {"SetKeyValue", [] { return TLIBCFileSetKeyValue(kFile, "k", "new", nullptr); }},
        {"SetKeys",
         [] {
             TLIB_SZHASH *set = Hash({{"k", "new"}});
             int r = TLIBCFileSetKeys(kFile, set, nullptr, nullptr);
             TLIBCSzHashFree(set);
             return r;
         }},
        {"RemoveKey", [] { return TLIBCFileRemoveKey(kFile, "k"); }},
        {"SetLine", [] { return TLIBCFileSetLine(kFile, "k=", "k=new", 0); }},
        {"AddLine", [] { return TLIBCFileAddLine(kFile, "k=", "x=1", 0); }},
        {"SetSection",
         [] {
             TLIB_SZHASH *hash = Hash({{"k", "new"}});
             int r = TLIBCFileSetSection(kFile, "s", nullptr, hash, nullptr);
             TLIBCSzHashFree(hash);
             return r;
         }},
        {"RemoveSection", [] { return TLIBCFileRemoveSection(kFile, "s"); }},
    };
}

// Holds something for every entry of Rewriters() to act on: a section [s] for the section writers
// and a line starting "k=" for the others. Without either, some writers would have nothing to
// change and could not return 1.
constexpr const char *kOldContent = "# settings\n[s]\nk=old\nother=1\n";

TEST(FileRewrite, KeepsOwnerAndMode)
{
    for (const auto &w : Rewriters()) {
        SCOPED_TRACE(w.name);
        // The file is put back for each writer, since the one before has changed its content.
        txmtest::WriteFile(kFile, kOldContent, 0640);
        // Giving the file to another user needs root. The foreign id matters: a replacement file
        // that did not copy the owner would belong to the test's own user and be noticed.
        ASSERT_EQ(chown(kFile, 1234, 1234), 0);
        ASSERT_EQ(w.run(), 1);
        // Guards the checks below, which a writer that did nothing would pass as well.
        EXPECT_NE(txmtest::ReadFile(kFile), kOldContent);
        struct stat st;
        ASSERT_EQ(stat(kFile, &st), 0);
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 1234u);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_TRUE(TempFiles().empty());
    }
}

// What stands at the name in place of a file (a link or FIFO planted in
// /tmp) is neither read through nor waited on.
TEST(FileRewrite, ADirectoryLinkOrFIFOIsRefused)
{
    std::vector<Writer> writers = Rewriters();
    // These two are not in Rewriters(), but have to refuse the same plants.
    writers.push_back({"AddLineAppend", [] { return TLIBCFileAddLine(kFile, nullptr, "x=1", 0x200); }});
    writers.push_back({"AddSection", [] {
                           TLIB_SZHASH *hash = Hash({{"k", "v"}});
                           int r = TLIBCFileAddSection(kFile, "t", hash, nullptr);
                           TLIBCSzHashFree(hash);
                           return r;
                       }});
    // Lies outside kDir, so a writer that followed the link would show up as a change to this
    // file.
    constexpr const char *kTarget = "/etc/kv-target";
    struct Plant {
        const char *what;
        std::function<void()> make;
    };
    const Plant plants[] = {
        {"directory", [] { txmtest::MakeDirs(kFile); }},
        {"link", [] { ASSERT_EQ(symlink(kTarget, kFile), 0); }},
        {"FIFO", [] { ASSERT_EQ(mkfifo(kFile, 0666), 0); }},
    };
    for (const auto &p : plants) {
        SCOPED_TRACE(p.what);
        // The previous plant has to go first, or making the next one would fail because the name
        // is taken.
        txmtest::RemoveAll(kFile);
        txmtest::MakeDirs(kDir);
        txmtest::WriteFile(kTarget, kOldContent, 0600);
        p.make();
        struct stat planted {};
        // An ASSERT inside a plant's lambda leaves only that lambda, so this call is what stops
        // the test if nothing was planted. lstat describes the link itself, not its target.
        ASSERT_EQ(lstat(kFile, &planted), 0);
        for (const auto &w : writers) {
            SCOPED_TRACE(w.name);
            TLIBCErrSetCode(0);
            alarm(10);  // a FIFO read would wait for ever
            EXPECT_EQ(w.run(), -1);
            // Cancelled at once, because SIGALRM by default ends the whole process and would
            // otherwise strike during later work.
            alarm(0);
            EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_OPEN_FAILED);
            EXPECT_TRUE(TempFiles().empty());
            struct stat st {};
            ASSERT_EQ(lstat(kFile, &st), 0);
            // The mode includes the file type, so equal mode and inode mean the plant itself is
            // still there and no regular file was renamed over it.
            EXPECT_EQ(st.st_mode, planted.st_mode);
            EXPECT_EQ(st.st_ino, planted.st_ino);
        }
        EXPECT_EQ(txmtest::ReadFile(kTarget), kOldContent);
    }
}

// A file made new is never group- or world-writable, whatever the umask.
TEST(FileRewrite, ANewFileIsNeverWritableByOthers)
{
    std::vector<Writer> writers;
    for (auto &w : Rewriters()) {
        // Copied to a string so that names are compared by content, not by pointer. The search
        // from position 0 is a prefix test that drops both RemoveKey and RemoveSection.
        const std::string name = w.name;
        // These leave a missing file missing.
        if (name.rfind("Remove", 0) != 0 && name != "SetSection") writers.push_back(w);
    }
    writers.push_back({"AddSection", [] {
                           TLIB_SZHASH *hash = Hash({{"k", "v"}});
                           int r = TLIBCFileAddSection(kFile, "t", hash, nullptr);
                           TLIBCSzHashFree(hash);
                           return r;
                       }});
    // A file opened with a plain 0666 would end up as 0666, 0664 and 0646 under these masks, so
    // only a writer that limits the mode itself gives 0644 each time.
    for (const mode_t mask : {000, 002, 020}) {
        SCOPED_TRACE(mask);
        for (const auto &w : writers) {
            SCOPED_TRACE(w.name);
            txmtest::RemoveAll(kFile);
            txmtest::MakeDirs(kDir);
            // The mask belongs to the whole process, so it is put back before any check can leave
            // the test early.
            const mode_t old = umask(mask);
            const int r = w.run();
            umask(old);
            EXPECT_EQ(r, 1);
            struct stat st {};
            ASSERT_EQ(stat(kFile, &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0644u);
        }
    }
}

TEST(FileRewrite, AFullDiskLeavesTheOldFile)
{
    // The order matters: mounting hides whatever kDir held, and the old file needs its space
    // before the rest is filled up.
    txmtest::MountTmpfs(kDir, 64);
    txmtest::WriteFile(kFile, kOldContent, 0640);
    txmtest::FillFileSystem(kDir);
    // The file is not restored between writers, so each one also depends on the one before having
    // left it whole.
    for (const auto &w : Rewriters()) {
        SCOPED_TRACE(w.name);
        TLIBCErrSetCode(0);
        EXPECT_EQ(w.run(), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_WRITE_FAILED);
        EXPECT_EQ(txmtest::ReadFile(kFile), kOldContent);
        EXPECT_TRUE(TempFiles().empty());
    }
}

TEST(FileRewrite, AFailedRenameKeepsTheOldFile)
{
    // A file that is a mount point cannot be renamed over.
    txmtest::WriteFile(kFile, "k=old\n");
    // A bind mount needs both files to exist. From then on kFile shows the source's content, which
    // is why both start out the same.
    txmtest::WriteFile("/tmp/kv-source", "k=old\n");
    ASSERT_EQ(mount("/tmp/kv-source", kFile, nullptr, MS_BIND, nullptr), 0);

    TLIBCErrSetCode(0);
    EXPECT_EQ(TLIBCFileSetKeyValue(kFile, "k", "new", nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_RENAME_FAILED);
    EXPECT_EQ(txmtest::ReadFile(kFile), "k=old\n");
    EXPECT_TRUE(TempFiles().empty());

    // Removing a key leaves nothing behind either.
    EXPECT_EQ(TLIBCFileRemoveKey(kFile, "k"), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_RENAME_FAILED);
    EXPECT_EQ(txmtest::ReadFile(kFile), "k=old\n");
    EXPECT_TRUE(TempFiles().empty());
}

TEST(FileWriters, RefuseLineBreaksInKeysAndValues)
{
    // Written as it stands, "x\nevil=1" would add a line that reads back as a setting of its own,
    // and a section name like "t]\n[evil" would open a second section. A lone carriage return
    // counts as a line break too.
    const std::vector<Writer> writers = {
        {"SetKeyValue value", [] { return TLIBCFileSetKeyValue(kFile, "k", "x\nevil=1", nullptr); }},
        {"SetKeyValue key", [] { return TLIBCFileSetKeyValue(kFile, "evil=1\rk", "x", nullptr); }},
        {"SetKeys",
         [] {
             // One bad entry refuses the whole table: the valid a=1 must not reach the file
             // either.
             TLIB_SZHASH *set = Hash({{"a", "1"}, {"k", "x\nevil=1"}});
             int r = TLIBCFileSetKeys(kFile, set, nullptr, nullptr);
             TLIBCSzHashFree(set);
             return r;
         }},
        {"INFOSetKeyValue", [] { return TLIBCINFOSetKeyValue("k", "x\nevil=1"); }},
        {"SetSectionValue", [] { return TLIBCFileSetSectionValue(kFile, "s", "k", "x\n[evil]", "%s=%s\n"); }},
        {"SetSection rename", [] {
             TLIB_SZHASH *hash = Hash({{"k", "v"}});
             int r = TLIBCFileSetSection(kFile, "s", "t]\n[evil", hash, nullptr);
             TLIBCSzHashFree(hash);
             return r;
         }},
        {"AddSection", [] {
             TLIB_SZHASH *hash = Hash({{"k", "x\r\nevil=1"}});
             int r = TLIBCFileAddSection(kFile, "t", hash, nullptr);
             TLIBCSzHashFree(hash);
             return r;
         }},
    };
    // INFOSetKeyValue takes no path and writes /etc/tervinfo.conf, so both files are seeded and
    // both are compared after every writer.
    for (const char *file : {kFile, "/etc/tervinfo.conf"}) txmtest::WriteFile(file, kOldContent);
    for (const auto &w : writers) {
        SCOPED_TRACE(w.name);
        TLIBCErrSetCode(0);
        EXPECT_EQ(w.run(), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
        EXPECT_EQ(txmtest::ReadFile(kFile), kOldContent);
        EXPECT_EQ(txmtest::ReadFile("/etc/tervinfo.conf"), kOldContent);
    }
}

TEST(FileTempfileOpen, CreatesAUniqueFileFromTheTemplate)
{
    txmtest::MakeDirs(kDir);
    // An array rather than a literal, because the call writes the chosen name over the X's, as the
    // read of "name" below relies on.
    char name[] = "/tmp/kv/work.XXXXXX";
    FILE *fp = TLIBCFileTempfileOpen(name);
    ASSERT_NE(fp, nullptr);
    EXPECT_STRNE(name, "/tmp/kv/work.XXXXXX");
    fputs("data", fp);
    fclose(fp);
    EXPECT_EQ(txmtest::ReadFile(name), "data");

    char bad[] = "/tmp/kv/work";
    TLIBCErrSetCode(0);
    EXPECT_EQ(TLIBCFileTempfileOpen(bad), nullptr);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_OPEN_FAILED);
    // The code still holds TLIBC_ERR_OPEN_FAILED from the call above, so the different value shows
    // that this call set it.
    EXPECT_EQ(TLIBCFileTempfileOpen(nullptr), nullptr);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

TEST(INFOSetKeyValue, WritesTheSettingsFileUnderItsLock)
{
    txmtest::WriteFile("/etc/tervinfo.conf", "a=\"1\"\n");
    // Success is 0 here, not the 1 that TLIBCFileSetKeyValue returns for one changed key.
    ASSERT_EQ(TLIBCINFOSetKeyValue("k", "v"), 0);
    EXPECT_EQ(txmtest::ReadFile("/etc/tervinfo.conf"), "a=\"1\"\nk=\"v\"\n");
    // Released again: another process can take it.
    int fd = open("/tmp/lock/lock_tervinfo", O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    close(fd);
}

TEST(INFOSetKeyValue, GivesUpWhileAnotherProcessHoldsTheLock)
{
    txmtest::WriteFile("/etc/tervinfo.conf", "a=\"1\"\n");
    txmtest::MakeDirs("/tmp/lock");
    // The child sends a byte only once it holds the lock. Without that signal the call under test
    // could get to the lock first and succeed.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t holder = fork();
    if (holder == 0) {
        int fd = open("/tmp/lock/lock_tervinfo", O_RDONLY | O_CREAT, 0644);
        if (fd < 0 || flock(fd, LOCK_EX) != 0 || write(ready[1], "x", 1) != 1) _exit(1);
        // Keeps the descriptor, and with it the lock, until the parent kills this process. _exit
        // keeps the child from running the test program's own cleanup.
        pause();
        _exit(0);
    }
    // With the parent's write end closed, a child that exits early makes the read return 0 and the
    // test fail, instead of blocking for ever.
    close(ready[1]);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);

    auto start = std::chrono::steady_clock::now();
    TLIBCErrSetCode(0);
    int r = TLIBCINFOSetKeyValue("k", "v");
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The child is ended and reaped before the checks, and its death frees the lock.
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);

    EXPECT_EQ(r, -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_LOCK_FAILED);
    // The call has to keep trying for about five seconds: giving up at once falls below the lower
    // bound, and waiting much longer passes the upper one.
    EXPECT_GE(waited, 4.5);
    EXPECT_LT(waited, 7.0);
    EXPECT_EQ(txmtest::ReadFile("/etc/tervinfo.conf"), "a=\"1\"\n");
}

}  // namespace
