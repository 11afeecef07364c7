// Database files: planted and foreign files at the name, modes, scrambled values, meta records, cursors.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "tlibc.h"
#include "tlibc_raii.h"
#include "txm_child.h"
#include "txm_clock.h"
#include "txm_fault.h"
#include "txm_test.h"

namespace {

constexpr char kPath[] = "/tmp/test.db";
// Another database, swapped in at the name.
constexpr char kOther[] = "/tmp/other.db";

class Bdb : public ::testing::Test {
protected:
    void TearDown() override
    {
        Close();
        TLIBCBdbDataFree(key_);
        TLIBCBdbDataFree(value_);
    }

    TLIB_BDB *Open(int duplicates = 0)
    {
        Close();
        db_ = TLIBCBdbOpen(kPath, O_RDWR | O_CREAT, duplicates);
        EXPECT_NE(db_, nullptr);
        return db_;
    }
    void Close()
    {
        if (db_ != nullptr) TLIBCBdbClose(db_);
        db_ = nullptr;
    }
    void Set(const std::string &key, const std::string &value)
    {
        ASSERT_EQ(TLIBCBdbSet(db_, key.data(), key.size(), value.data(), value.size()), 0) << key;
    }
    // The value of the key, or "<absent>" with the error code kept.
    std::string Get(const std::string &key)
    {
        if (TLIBCBdbGet(db_, key.data(), key.size(), &value_, &cbValue_) != 0) return "<absent>";
        return std::string(static_cast<char *>(value_), cbValue_);
    }
    // The keys a cursor walk gives, starting with `first` and going on with
    // `then`, until the end.
    std::vector<std::string> Walk(int first, int then, int skipMeta)
    {
        std::vector<std::string> keys;
        EXPECT_EQ(TLIBCBdbCursorSetType(db_, first), 0);
        while (TLIBCBdbCursorGet(db_, &key_, &cbKey_, &value_, &cbValue_, skipMeta) == 0) {
            keys.emplace_back(static_cast<char *>(key_), cbKey_);
            if (db_->cursorStep == first) TLIBCBdbCursorSetType(db_, then);
        }
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_DB_END);
        return keys;
    }

    // A file of many pages; their count.
    int ManyPages()
    {
        EXPECT_NE(Open(), nullptr);
        for (int i = 0; i < 2000; ++i) Set("key" + std::to_string(i), std::string(200, 'v'));
        Close();
        struct stat st {};
        EXPECT_EQ(stat(kPath, &st), 0);
        return static_cast<int>(st.st_size / st.st_blksize);
    }

    TLIB_BDB *db_ = nullptr;
    void *key_ = nullptr;
    size_t cbKey_ = 0;
    void *value_ = nullptr;
    size_t cbValue_ = 0;
};

TEST_F(Bdb, FileThatIsNotADatabaseIsRemoved)
{
    txmtest::WriteFile(kPath, "[global]\nworkgroup = HOME\n");
    txmtest::SyslogClear();
    TLIBCErrSetCode(0);
    EXPECT_EQ(TLIBCBdbOpen(kPath, O_RDWR, 0), nullptr);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_DB_FORMAT);
    EXPECT_FALSE(tlibc::ExistsNoFollow(kPath));
    bool logged = false;
    for (const auto &e : txmtest::SyslogEntries()) {
        if (e.message.find("bdb.cpp:") == 0 && e.message.find(" [/tmp/test.db] format error, remove it.") != std::string::npos) {
            EXPECT_EQ(e.priority & 7, LOG_ERR);
            logged = true;
        }
    }
    EXPECT_TRUE(logged);

    // The owner rebuilds it on the next open with O_CREAT.
    ASSERT_NE(Open(), nullptr);
    Set("k", "v");
    EXPECT_EQ(Get("k"), "v");
}

// Zero pages from the file's middle on, as a lost write leaves them: the
// library would search them for ever. A lookup or a walk that meets one
// fails as on a file of no database, and the file is removed, so that its
// owner builds it anew.
TEST_F(Bdb, AFileWithZeroedPagesIsRemoved)
{
    struct Case {
        const char *what;
        std::function<int(TLIB_BDB *)> read;  // 0 when it read every record
    };
    const Case cases[] = {
        {"lookups",
         [](TLIB_BDB *db) {
             void *value = nullptr;
             size_t cb = 0;
             int rc = 0;
             for (int i = 0; i < 2000 && rc == 0; ++i) {
                 const std::string key = "key" + std::to_string(i);
                 rc = TLIBCBdbGet(db, key.data(), key.size(), &value, &cb);
             }
             TLIBCBdbDataFree(value);
             return rc;
         }},
        {"a walk",
         [](TLIB_BDB *db) {
             void *key = nullptr;
             void *value = nullptr;
             size_t cbKey = 0;
             size_t cb = 0;
             int records = 0;
             TLIBCBdbCursorSetType(db, TLIBC_BDB_CURSOR_FIRST);
             while (TLIBCBdbCursorGet(db, &key, &cbKey, &value, &cb, 0) == 0) {
                 ++records;
                 TLIBCBdbCursorSetType(db, TLIBC_BDB_CURSOR_NEXT);
             }
             TLIBCBdbDataFree(key);
             TLIBCBdbDataFree(value);
             return records == 2000 ? 0 : -1;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_GT(ManyPages(), 20);
        const unsigned zeroed = txmtest::ZeroDbPagesFromMiddle(kPath);
        txmtest::SyslogClear();
        const auto read = txmtest::RunInChild(
            [&c] {
                TLIB_BDB *db = TLIBCBdbOpen(kPath, O_RDWR, 0);
                if (db == nullptr) return std::string("not opened");
                TLIBCErrSetCode(0);
                const int rc = c.read(db);
                const int code = TLIBCErrGet();
                TLIBCBdbClose(db);
                return std::to_string(rc) + " " + std::to_string(code);
            },
            60);
        ASSERT_TRUE(read.has_value()) << "the library searched for ever";
        EXPECT_EQ(*read, "-1 " + std::to_string(TLIBC_ERR_DB_FORMAT));
        EXPECT_FALSE(tlibc::ExistsNoFollow(kPath));
        unsigned page = 0;
        for (const std::string &m : txmtest::SyslogMessages()) {
            const size_t at = m.find("[/tmp/test.db] page ");
            if (at != std::string::npos && m.find(" is damaged, remove it.") != std::string::npos) {
                page = static_cast<unsigned>(atoi(m.c_str() + at + 20));
            }
        }
        EXPECT_GE(page, zeroed);
        ASSERT_NE(Open(), nullptr);
        Set("k", "v");
        EXPECT_EQ(Get("k"), "v");
        Close();
        unlink(kPath);
    }
}

// Links the first leaf that has a next page back to itself, or that next
// page back to it (a circle of two), as a damaged file may.
void LinkLeavesInACircle(const char *path, bool ofTwo)
{
    std::string file = txmtest::ReadFile(path);
    const auto word = [&file](size_t at) {
        uint32_t v = 0;
        memcpy(&v, file.data() + at, sizeof v);
        return v;
    };
    // A page's number at byte 8, its next page's at 16, its type at 25:
    // leaves 5.
    const size_t pageSize = word(20);
    for (size_t page = 1; (page + 1) * pageSize <= file.size(); ++page) {
        const size_t at = page * pageSize;
        const uint8_t type = static_cast<uint8_t>(file[at + 25]);
        const uint32_t next = word(at + 16);
        if (type != 5 || next == 0) continue;
        const uint32_t self = static_cast<uint32_t>(page);
        memcpy(&file[(ofTwo ? next * pageSize : at) + 16], &self, sizeof self);
        txmtest::WriteFile(path, file);
        return;
    }
    ADD_FAILURE() << "no leaf with a next page in " << path;
}

// A walk round leaves linked in a circle ends with an error, rather than
// going round for ever, and the file is removed.
TEST_F(Bdb, AWalkRoundACircleOfLeavesEnds)
{
    struct Case {
        const char *what;
        int duplicates;
        bool ofTwo;
    };
    const Case cases[] = {
        {"a leaf that names itself as its next", 0, false},
        {"two leaves that name each other", 0, true},
        {"a leaf of repeated keys that names itself", 1, false},
    };
    constexpr int kRecords = 4000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(Open(c.duplicates), nullptr);
        // Where keys repeat, each twice.
        for (int i = 0; i < kRecords; ++i) Set("key" + std::to_string(c.duplicates ? i / 2 : i), std::string(50, 'v'));
        Close();
        LinkLeavesInACircle(kPath, c.ofTwo);
        txmtest::SyslogClear();
        const auto walked = txmtest::RunInChild(
            [&c] {
                TLIB_BDB *db = TLIBCBdbOpen(kPath, O_RDWR, c.duplicates);
                if (db == nullptr) return std::string("not opened");
                void *key = nullptr;
                void *value = nullptr;
                size_t cbKey = 0;
                size_t cb = 0;
                TLIBCErrSetCode(0);
                long records = 0;
                while (TLIBCBdbCursorGet(db, &key, &cbKey, &value, &cb, 0) == 0) ++records;
                const int code = TLIBCErrGet();
                TLIBCBdbDataFree(key);
                TLIBCBdbDataFree(value);
                TLIBCBdbClose(db);
                return std::to_string(code) + " " + std::to_string(records);
            },
            30);
        ASSERT_TRUE(walked.has_value()) << "the walk went round for ever";
        long records = 0;
        EXPECT_EQ(walked->substr(0, walked->find(' ')), std::to_string(TLIBC_ERR_DB_FORMAT));
        records = atol(walked->c_str() + walked->find(' ') + 1);
        // A key that goes back ends the walk where the circle closes.
        EXPECT_LT(records, kRecords + 100);
        EXPECT_FALSE(tlibc::ExistsNoFollow(kPath));
        EXPECT_TRUE(txmtest::SyslogContains("[/tmp/test.db] the walk went back or past the file's records, remove it."));
        unlink(kPath);
    }
}

// A lookup in a new process reads the file's header and the pages on its
// key's path down the tree, not the whole file.
TEST_F(Bdb, AFirstLookupReadsAFewPagesPerLevel)
{
    ASSERT_NE(Open(), nullptr);
    for (int i = 0; i < 20000; ++i) Set("key" + std::to_string(i), std::string(100, 'v'));
    Close();
    const std::string file = txmtest::ReadFile(kPath);
    const auto word = [&file](size_t at) {
        uint32_t v = 0;
        memcpy(&v, file.data() + at, sizeof v);
        return v;
    };
    // The page size and the root page stand in the header; a page's level
    // (1 for a leaf) at byte 24 of it.
    const uint32_t pageSize = word(20);
    const uint32_t root = word(88);
    ASSERT_LT((root + 1) * static_cast<size_t>(pageSize), file.size());
    const unsigned depth = static_cast<uint8_t>(file[root * static_cast<size_t>(pageSize) + 24]);
    ASSERT_GE(depth, 3u);
    for (const char *key : {"key0", "key12345", "key9999", "absent"}) {
        SCOPED_TRACE(key);
        const auto read = txmtest::BytesReadPerFile([key] {
            TLIB_BDB *db = TLIBCBdbOpen(kPath, O_RDWR, 0);
            if (db == nullptr) return txmtest::SaveResult{-1, TLIBCErrGet()};
            void *value = nullptr;
            size_t cb = 0;
            const int rc = TLIBCBdbGet(db, key, strlen(key), &value, &cb);
            TLIBCBdbDataFree(value);
            TLIBCBdbClose(db);
            return txmtest::SaveResult{rc, 0};
        });
        const auto bytes = read.find(kPath);
        ASSERT_NE(bytes, read.end());
        // The header (its first bytes, then its page) and one page a level.
        EXPECT_LE(bytes->second, static_cast<long>((depth + 2) * pageSize)) << file.size() << " in the file";
    }
}

TEST_F(Bdb, WhatAnotherUserPutAtTheNameIsSetAsideUnopened)
{
    // Databases of their own elsewhere: opened through a link, root's writes
    // would go to root's; another user's would be read as root's own.
    for (const char *path : {"/etc/root.db", "/tmp/other.db", "/tmp/root.db"}) {
        TLIB_BDB *db = TLIBCBdbOpen(path, O_RDWR | O_CREAT, 0);
        ASSERT_NE(db, nullptr);
        TLIBCBdbClose(db);
    }
    ASSERT_EQ(chown("/tmp/other.db", 65534, 65534), 0);
    const std::string rootDb = txmtest::ReadFile("/etc/root.db");
    const std::string tmpRootDb = txmtest::ReadFile("/tmp/root.db");
    struct Case {
        const char *what;
        std::function<int()> plant;
    };
    const Case cases[] = {
        {"link", [] { return symlink("/etc/root.db", kPath); }},
        {"fifo", [] { return mkfifo(kPath, 0666); }},  // the library's read would wait for ever
        {"another user's database", [] { return rename("/tmp/other.db", kPath); }},
        {"a second name of root's", [] { return link("/tmp/root.db", kPath); }},
        {"another user's folder", [] { return mkdir(kPath, 0777) == 0 ? chown(kPath, 65534, 65534) : -1; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.plant(), 0);
        txmtest::SyslogClear();
        TLIBCErrSetCode(0);
        EXPECT_EQ(TLIBCBdbOpen(kPath, O_RDWR | O_CREAT, 0), nullptr);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_DB_FORMAT);
        EXPECT_FALSE(tlibc::ExistsNoFollow(kPath));
        EXPECT_TRUE(txmtest::SyslogContains("[/tmp/test.db] is a link, a special file or not ours, set it aside."));
    }
    EXPECT_EQ(txmtest::ReadFile("/etc/root.db"), rootDb);
    EXPECT_EQ(txmtest::ReadFile("/tmp/root.db"), tmpRootDb);
    // The owner's next open builds its own.
    EXPECT_NE(Open(), nullptr);
}

TEST_F(Bdb, OpenFailures)
{
    txmtest::MakeDirs("/tmp/dir.db");
    struct Case {
        const char *path;
        int flags;
        int code;
    };
    const Case cases[] = {
        {nullptr, O_RDWR | O_CREAT, TLIBC_ERR_BAD_PARAMETER},
        {"", O_RDWR | O_CREAT, TLIBC_ERR_BAD_PARAMETER},
        {"/tmp/missing.db", O_RDWR, TLIBC_ERR_FILE_NOT_FOUND},
        {"/tmp/dir.db", O_RDWR, TLIBC_ERR_OPEN_FAILED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path ? c.path : "(null)");
        TLIBCErrSetCode(0);
        EXPECT_EQ(TLIBCBdbOpen(c.path, c.flags, 0), nullptr);
        EXPECT_EQ(TLIBCErrGet(), c.code);
    }
    EXPECT_TRUE(tlibc::ExistsNoFollow("/tmp/dir.db"));  // only a bad format removes
    EXPECT_TRUE(txmtest::SyslogContains(", dbopen failed."));
}

// A create that fails on a full volume leaves nothing, so that the next
// create of the name fails as fast instead of waiting for the library's
// file to go; one made by someone else is left alone.
TEST_F(Bdb, ACreateThatFailsLeavesNoFileOfTheLibrary)
{
    txmtest::MountTmpfs("/tmp/full", 64);
    txmtest::WriteFile("/tmp/full/__db.other.db", "");
    txmtest::FillFileSystem("/tmp/full");
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        const time_t start = time(nullptr);
        TLIBCErrSetCode(0);
        EXPECT_EQ(TLIBCBdbOpen("/tmp/full/new.db", O_RDWR | O_CREAT, 0), nullptr);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_NO_SPACE);
        EXPECT_LT(time(nullptr) - start, 10);
        EXPECT_FALSE(tlibc::ExistsNoFollow("/tmp/full/__db.new.db"));
    }
    EXPECT_TRUE(tlibc::ExistsNoFollow("/tmp/full/__db.other.db"));
    umount2("/tmp/full", MNT_DETACH);
}

TEST_F(Bdb, ACreateTakesNoNameBesideTheFile)
{
    // The library's own temporary name, taken first by another user: a
    // create that made its file there would wait for it, then fail.
    constexpr char kBeside[] = "/tmp/__db.test.db";
    txmtest::WriteFile(kBeside, "");
    ASSERT_EQ(chown(kBeside, 65534, 65534), 0);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_NE(Open(), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    Set("k", "v");
    Close();
    EXPECT_EQ(txmtest::ReadFile(kBeside), "");
    ASSERT_NE(Open(), nullptr);
    EXPECT_EQ(Get("k"), "v");
}

// What is written to standard error while it lives (the library prints its
// own failures there).
class StderrCapture {
public:
    StderrCapture() : saved_(dup(2))
    {
        const int fd = open(kErrFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(fd, 2);
        close(fd);
    }
    ~StderrCapture() { Restore(); }
    std::string Text()
    {
        Restore();
        return txmtest::ReadFile(kErrFile);
    }

private:
    static constexpr char kErrFile[] = "/run/bdb-stderr";
    void Restore()
    {
        if (saved_ < 0) return;
        fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
    }
    int saved_;
};

// Making a missing file prints nothing: the library finds the empty file
// the wrapper made and takes it as new.
TEST_F(Bdb, ACreatePrintsNothing)
{
    using OpenFn = TLIB_BDB *(*)(const char *, int, int);
    for (const OpenFn opener : {OpenFn{TLIBCBdbOpen}, OpenFn{tlibc::BdbOpenSecret}}) {
        for (int duplicates : {0, 1}) {
            SCOPED_TRACE(duplicates);
            ASSERT_FALSE(tlibc::ExistsNoFollow(kPath));
            StderrCapture err;
            db_ = opener(kPath, O_RDWR | O_CREAT, duplicates);
            ASSERT_NE(db_, nullptr);
            Set("k", "v");
            Close();
            EXPECT_EQ(err.Text(), "");
            ASSERT_NE(Open(), nullptr);
            EXPECT_EQ(Get("k"), "v");
            Close();
            ASSERT_EQ(unlink(kPath), 0);
        }
    }
}

// The library opens its file's name "/proc/self/fd/N" again, to flush at its
// close: that descriptor stays the database's as long as the handle, and
// never becomes a file that the process opened since.
TEST_F(Bdb, TheLibrarysNameOfTheFileStaysItsFile)
{
    ASSERT_NE(Open(), nullptr);
    Set("k", "old");
    Close();
    constexpr char kBystander[] = "/tmp/bystander";
    const std::string words = "another file's own words\n";
    txmtest::WriteFile(kBystander, words);
    StderrCapture err;
    // Nothing at the wrapper's number, were it closed: the flush would fail.
    ASSERT_NE(Open(), nullptr);
    Set("k", "between");
    Close();
    db_ = TLIBCBdbOpen(kPath, O_RDWR, 0);
    ASSERT_NE(db_, nullptr);
    // At the lowest free number: the wrapper's, were it closed.
    tlibc::Fd bystander(open(kBystander, O_RDWR | O_CLOEXEC));
    ASSERT_GE(bystander.get(), 0);
    Set("k", "new");
    for (int i = 0; i < 200; ++i) Set("key" + std::to_string(i), std::string(100, 'v'));
    Close();
    const std::string printed = err.Text();
    EXPECT_EQ(printed.find("/proc/self/fd/"), std::string::npos) << printed;
    EXPECT_EQ(txmtest::ReadFile(kBystander), words);
    ASSERT_NE(Open(), nullptr);
    EXPECT_EQ(Get("k"), "new");
    EXPECT_EQ(Get("key199"), std::string(100, 'v'));
}

// Another entry put at the name between the wrapper's open and the
// library's: the library opens the file the wrapper checked.
TEST_F(Bdb, TheLibraryOpensTheFileThatWasChecked)
{
    ASSERT_NE(Open(), nullptr);
    Set("k", "checked");
    Close();
    TLIB_BDB *other = TLIBCBdbOpen(kOther, O_RDWR | O_CREAT, 0);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(TLIBCBdbSet(other, "k", 1, "swapped", 7), 0);
    TLIBCBdbClose(other);
    // The wrapper's open is the first; the swap comes right after it. The
    // checked file keeps its one name, elsewhere.
    const txmtest::FaultRun run = txmtest::RunSignalledAtCall("openat", 1, SIGUSR1, [this] {
        struct sigaction act {};
        act.sa_handler = [](int) {
            rename(kPath, "/tmp/moved.db");
            rename(kOther, kPath);
        };
        sigaction(SIGUSR1, &act, nullptr);
        TLIBCErrSetCode(0);
        db_ = TLIBCBdbOpen(kPath, O_RDWR, 0);
        if (db_ == nullptr) return txmtest::SaveResult{-1, TLIBCErrGet()};
        const bool checked = Get("k") == "checked";
        Close();
        return txmtest::SaveResult{checked ? 0 : 1, 0};
    });
    ASSERT_TRUE(run.reached);
    ASSERT_FALSE(tlibc::ExistsNoFollow(kOther)) << "not swapped";
    EXPECT_EQ(run.saved.result, 0) << std::hex << run.saved.code;
}

mode_t ModeOf(const char *path)
{
    struct stat st {};
    EXPECT_EQ(stat(path, &st), 0) << path;
    return st.st_mode & 07777;
}

TEST_F(Bdb, RootsFilesAreReadableByAllAndWritableByRootOnly)
{
    const mode_t old = umask(0);
    ASSERT_NE(Open(), nullptr);
    umask(old);
    Set("k", "v");
    Close();
    EXPECT_EQ(ModeOf(kPath), 0644u);
    // A file left world-writable is mended at root's next open.
    ASSERT_EQ(chmod(kPath, 0666), 0);
    ASSERT_NE(Open(), nullptr);
    EXPECT_EQ(ModeOf(kPath), 0644u);
    Close();
}

TEST_F(Bdb, RootsSecretFilesAreRootsOnly)
{
    const mode_t old = umask(0);
    TLIB_BDB *db = tlibc::BdbOpenSecret(kPath, O_RDWR | O_CREAT, 0);
    umask(old);
    ASSERT_NE(db, nullptr);
    TLIBCBdbClose(db);
    EXPECT_EQ(ModeOf(kPath), 0600u);
    // A file an older build left readable is mended at root's next open.
    ASSERT_EQ(chmod(kPath, 0644), 0);
    db = tlibc::BdbOpenSecret(kPath, O_RDWR, 0);
    ASSERT_NE(db, nullptr);
    TLIBCBdbClose(db);
    EXPECT_EQ(ModeOf(kPath), 0600u);
    EXPECT_EQ(txmtest::RunAsUser(65534, 65534, [] {
        TLIBCErrSetCode(0);
        TLIB_BDB *mine = tlibc::BdbOpenSecret(kPath, O_RDWR, 0);
        if (mine != nullptr) TLIBCBdbClose(mine);
        char text[32];
        snprintf(text, sizeof text, "%s 0x%04X", mine != nullptr ? "opened" : "refused", TLIBCErrGet());
        return std::string(text);
    }),
              "refused 0x0300");
}

// What another user's process gets from root's file: the value it reads and
// the codes of its write and delete.
std::string AsNobody(int flags)
{
    return txmtest::RunAsUser(65534, 65534, [flags] {
        TLIBCErrSetCode(0);
        TLIB_BDB *db = TLIBCBdbOpen(kPath, flags, 0);
        char text[128];
        if (db == nullptr) {
            snprintf(text, sizeof text, "open 0x%04X", TLIBCErrGet());
            return std::string(text);
        }
        void *data = nullptr;
        size_t cb = 0;
        std::string value = TLIBCBdbGet(db, "k", 1, &data, &cb) == 0 ? std::string(static_cast<char *>(data), cb)
                                                                     : "<absent>";
        TLIBCBdbDataFree(data);
        TLIBCErrSetCode(0);
        const int set = TLIBCBdbSet(db, "k", 1, "w", 1);
        const int setCode = TLIBCErrGet();
        TLIBCErrSetCode(0);
        const int meta = TLIBCBdbDeprecatedSet(db, 1);
        const int metaCode = TLIBCErrGet();
        TLIBCErrSetCode(0);
        const int del = TLIBCBdbDelete(db, "k", 1);
        const int delCode = TLIBCErrGet();
        TLIBCBdbClose(db);
        snprintf(text, sizeof text, "read %s, set %d 0x%04X, meta %d 0x%04X, delete %d 0x%04X", value.c_str(), set,
                 setCode, meta, metaCode, del, delCode);
        return std::string(text);
    });
}

TEST_F(Bdb, OtherUsersReadRootsFileAndTheirWritesAreRefused)
{
    ASSERT_NE(Open(), nullptr);
    Set("k", "v");
    Close();
    const std::string before = txmtest::ReadFile(kPath);
    const std::string refused = "read v, set -1 0x0300, meta -1 0x0300, delete -1 0x0300";
    EXPECT_EQ(AsNobody(O_RDWR), refused);
    EXPECT_EQ(AsNobody(O_RDWR | O_CREAT), refused);
    EXPECT_EQ(txmtest::ReadFile(kPath), before);
    EXPECT_EQ(ModeOf(kPath), 0644u);

    // Where the file cannot be made at all the open still fails as denied.
    txmtest::MakeDirs("/tmp/private", 0700);
    EXPECT_EQ(txmtest::RunAsUser(65534, 65534, [] {
        TLIBCErrSetCode(0);
        TLIB_BDB *db = TLIBCBdbOpen("/tmp/private/new.db", O_RDWR | O_CREAT, 0);
        if (db != nullptr) TLIBCBdbClose(db);
        return std::string(db == nullptr && TLIBCErrGet() == TLIBC_ERR_PERMISSION_DENIED ? "denied" : "not denied");
    }), "denied");
    EXPECT_FALSE(tlibc::ExistsNoFollow("/tmp/private/new.db"));
}

std::string Scramble(const std::string &plain)
{
    DBT d;
    std::string in = plain;
    TLIBCBdbDbtSet(&d, in.data(), in.size());
    std::string out(plain.size() + 4, 'x');
    size_t cb = out.size();
    EXPECT_EQ(TLIBCBdbDbtEncode(&d, out.data(), &cb), 0);
    EXPECT_EQ(cb, plain.size());
    return out.substr(0, cb);
}

TEST_F(Bdb, ValueReadsBackAndIsNotStoredInTheClear)
{
    const std::string value = "Very-Secret-Value-0123456789";
    const std::string binKey("bin\0key", 7), binValue("\0\x01\xff", 3);
    ASSERT_NE(Open(), nullptr);
    Set("plainkey", value);
    Set(binKey, binValue);
    Set("short", "a");
    Close();

    const std::string file = txmtest::ReadFile(kPath);
    EXPECT_NE(file.find("plainkey"), std::string::npos);  // keys are stored as given
    EXPECT_EQ(file.find("Very-Secret"), std::string::npos);
    EXPECT_NE(file.find(Scramble(value)), std::string::npos);  // same length, other bytes

    db_ = TLIBCBdbOpen(kPath, O_RDWR, 0);
    ASSERT_NE(db_, nullptr);
    EXPECT_EQ(Get("plainkey"), value);
    EXPECT_EQ(Get(binKey), binValue);
    EXPECT_EQ(Get("short"), "a");  // the buffer is reused, the size is the record's
    EXPECT_EQ(cbValue_, 1u);
    EXPECT_EQ(Get("plainkey"), value);

    TLIBCErrSetCode(0);
    EXPECT_EQ(Get("absent"), "<absent>");
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_KEY_NOT_FOUND);
}

// Database files depend on the value scrambler's tables.
TEST_F(Bdb, ValueScramblerGoldenAndSelfInverse)
{
    EXPECT_EQ(Scramble("password"), std::string("\xd8\xac\xee\xbe\x7e\xc6\xf6\xc9", 8));
    std::string all;
    for (int k = 0; k < 256 * 3; ++k) all += static_cast<char>(k);
    EXPECT_EQ(Scramble(Scramble(all)), all);

    DBT d;
    char in[] = "abcd";
    TLIBCBdbDbtSet(&d, in, 4);
    char out[8];
    size_t cb = 3;
    txmtest::SyslogClear();
    EXPECT_EQ(TLIBCBdbDbtEncode(&d, out, &cb), -1);
    EXPECT_TRUE(txmtest::SyslogContains(" iLen is not enough!!"));

    TLIBCErrSetCode(0);
    EXPECT_EQ(TLIBCBdbDbtEncode(&d, nullptr, &cb), -1);
    EXPECT_TRUE(txmtest::SyslogContains("Invaild Argument (((void *)0) != ppData)=[0]"));
    EXPECT_EQ(TLIBCBdbDbtEncode(&d, out, nullptr), -1);
    EXPECT_TRUE(txmtest::SyslogContains("Invaild Argument (NULL != pcbData)=[0]"));
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

TEST_F(Bdb, MetaRecordSetTwiceLeavesOne)
{
    ASSERT_NE(Open(1), nullptr);
    TLIBCErrSetCode(0);
    EXPECT_EQ(TLIBCBdbIsNeedToRebuild(db_, 100), -1);  // no sync record yet
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_KEY_NOT_FOUND);
    EXPECT_EQ(TLIBCBdbDeprecatedGet(db_), -1);

    ASSERT_EQ(TLIBCBdbConfSyncTimeSet(db_, 100), 0);
    ASSERT_EQ(TLIBCBdbConfSyncTimeSet(db_, 200), 0);
    Set("user", "one");
    Set("user", "two");  // plain keys may repeat here
    ASSERT_EQ(TLIBCBdbDeprecatedSet(db_, 1), 0);
    ASSERT_EQ(TLIBCBdbDeprecatedSet(db_, 7), 0);

    EXPECT_EQ(Walk(TLIBC_BDB_CURSOR_FIRST, TLIBC_BDB_CURSOR_NEXT, 0),
              (std::vector<std::string>{std::string("#TERV@DEPRECATED", 17), "#TERV@SYNC@TIME", "user", "user"}));
    EXPECT_EQ(TLIBCBdbIsNeedToRebuild(db_, 200), 0);
    EXPECT_EQ(TLIBCBdbIsNeedToRebuild(db_, 100), 1);
    EXPECT_EQ(TLIBCBdbDeprecatedGet(db_), 7);

    void *buf = nullptr;
    ASSERT_EQ(TLIBCBdbConfSyncTimeGet(db_, &buf), 0);
    int32_t stored = 0;
    memcpy(&stored, buf, 4);
    EXPECT_EQ(stored, 200);
    TLIBCBdbDataFree(buf);

    // A record of the wrong size is not read as a time.
    Set("#TERV@SYNC@TIME", "ab");
    TLIBCErrSetCode(0);
    EXPECT_EQ(TLIBCBdbIsNeedToRebuild(db_, 200), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_FORMAT);
}

// The source of a database as a build saw it before its read: current
// only with the whole status unchanged and settled before the stamp's clock.
TEST_F(Bdb, ASourceStampHoldsTheWholeStatusAndTheClock)
{
    constexpr char kSource[] = "/tmp/source.conf";
    txmtest::WriteFile(kSource, "one\n");
    struct stat st {};
    ASSERT_EQ(stat(kSource, &st), 0);
    ASSERT_NE(Open(), nullptr);
    auto stampAt = [&](time_t clock, bool written) {
        txmtest::FixedClock fixed(clock);
        const tlibc::Fd fd(open(kSource, O_RDONLY | O_CLOEXEC));
        tlibc::BdbSourceStamp stamp;
        EXPECT_TRUE(tlibc::BdbSourceStampTake(fd.get(), &stamp, written));
        EXPECT_EQ(tlibc::BdbSourceStampSet(db_, stamp), 0);
    };

    struct Case {
        const char *what;
        time_t clockAfterChange;
        bool written;
        std::function<void(struct stat &)> differ;
        int want;
    };
    const Case cases[] = {
        {"settled two seconds before the clock", 2, false, [](struct stat &) {}, 0},
        {"changed a second before the clock", 1, false, [](struct stat &) {}, 1},
        {"changed after the clock", -60, false, [](struct stat &) {}, 1},
        {"written from the database", 0, true, [](struct stat &) {}, 0},
        {"modified a nanosecond later", 2, false, [](struct stat &s) { ++s.st_mtim.tv_nsec; }, 1},
        {"changed a nanosecond later", 2, false, [](struct stat &s) { ++s.st_ctim.tv_nsec; }, 1},
        {"changed a second later", 2, false, [](struct stat &s) { ++s.st_ctim.tv_sec; }, 1},
        {"another size", 2, false, [](struct stat &s) { ++s.st_size; }, 1},
        {"another file", 2, false, [](struct stat &s) { ++s.st_ino; }, 1},
        {"modified in another second", 2, false, [](struct stat &s) { ++s.st_mtim.tv_sec; }, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        stampAt(st.st_ctim.tv_sec + c.clockAfterChange, c.written);
        struct stat now = st;
        c.differ(now);
        EXPECT_EQ(tlibc::BdbSourceNeedsRebuild(db_, now), c.want);
    }

    // The seconds beside it stay what they were.
    EXPECT_EQ(TLIBCBdbIsNeedToRebuild(db_, st.st_mtime), 0);
    EXPECT_EQ(Walk(TLIBC_BDB_CURSOR_FIRST, TLIBC_BDB_CURSOR_NEXT, 0),
              (std::vector<std::string>{std::string("#TERV@SOURCE@STAMP", 19), "#TERV@SYNC@TIME"}));
    // Only the seconds: not current once; no seconds: not known.
    ASSERT_EQ(TLIBCBdbDelete(db_, "#TERV@SOURCE@STAMP", 19), 0);
    EXPECT_EQ(tlibc::BdbSourceNeedsRebuild(db_, st), 1);
    Set(std::string("#TERV@SOURCE@STAMP", 19), "short");
    EXPECT_EQ(tlibc::BdbSourceNeedsRebuild(db_, st), 1);
    ASSERT_EQ(TLIBCBdbDelete(db_, "#TERV@SYNC@TIME", 15), 0);
    TLIBCErrSetCode(0);
    EXPECT_EQ(tlibc::BdbSourceNeedsRebuild(db_, st), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_KEY_NOT_FOUND);

    // A descriptor without a status is no stamp.
    tlibc::BdbSourceStamp none;
    EXPECT_FALSE(tlibc::BdbSourceStampTake(-1, &none));
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_STAT_FAILED);
}

TEST_F(Bdb, CursorWalks)
{
    struct Case {
        const char *what;
        std::vector<std::string> keys;
        int first, then, skipMeta;
        std::vector<std::string> expected;
    };
    const std::vector<std::string> metaFirst = {"#m1", "#m2", "a", "b"};
    const std::vector<std::string> metaLast = {"!a", "!b", "#m1", "#m2"};
    const Case cases[] = {
        {"forward, skipping", metaFirst, TLIBC_BDB_CURSOR_FIRST, TLIBC_BDB_CURSOR_NEXT, 1, {"a", "b"}},
        {"forward", metaFirst, TLIBC_BDB_CURSOR_FIRST, TLIBC_BDB_CURSOR_NEXT, 0, {"#m1", "#m2", "a", "b"}},
        {"backward, skipping", metaLast, TLIBC_BDB_CURSOR_LAST, TLIBC_BDB_CURSOR_PREV, 1, {"!b", "!a"}},
        {"backward", metaLast, TLIBC_BDB_CURSOR_LAST, TLIBC_BDB_CURSOR_PREV, 0, {"#m2", "#m1", "!b", "!a"}},
        {"forward over inner meta", metaLast, TLIBC_BDB_CURSOR_FIRST, TLIBC_BDB_CURSOR_NEXT, 1, {"!a", "!b"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        txmtest::RemoveAll(kPath);
        ASSERT_NE(Open(), nullptr);
        for (const auto &k : c.keys) Set(k, "value of " + k);
        EXPECT_EQ(Walk(c.first, c.then, c.skipMeta), c.expected);
    }

    // The values come back plain; a seek that lands on a meta record goes on
    // to the next record.
    txmtest::RemoveAll(kPath);
    ASSERT_NE(Open(), nullptr);
    for (const auto &k : metaFirst) Set(k, "value of " + k);
    TLIBCBdbDataFree(key_);
    key_ = strdup("#");
    cbKey_ = 1;
    ASSERT_EQ(TLIBCBdbCursorSetType(db_, TLIBC_BDB_CURSOR_SEEK), 0);
    ASSERT_EQ(TLIBCBdbCursorGet(db_, &key_, &cbKey_, &value_, &cbValue_, 1), 0);
    EXPECT_EQ(std::string(static_cast<char *>(key_), cbKey_), "a");
    EXPECT_EQ(std::string(static_cast<char *>(value_), cbValue_), "value of a");
    EXPECT_EQ(db_->cursorStep, TLIBC_BDB_CURSOR_NEXT);

    for (int step : {0, 6}) {
        TLIBCErrSetCode(0);
        EXPECT_EQ(TLIBCBdbCursorSetType(db_, step), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    }
}

TEST_F(Bdb, DeleteRemovesEveryRecordOfTheKey)
{
    ASSERT_NE(Open(1), nullptr);
    Set("k", "1");
    Set("k", "2");
    Set("other", "3");
    EXPECT_EQ(TLIBCBdbDelete(db_, "k", 1), 0);
    EXPECT_EQ(Get("k"), "<absent>");
    EXPECT_EQ(Get("other"), "3");
    TLIBCErrSetCode(0);
    EXPECT_EQ(TLIBCBdbDelete(db_, "k", 1), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_KEY_NOT_FOUND);
}

TEST_F(Bdb, ListStoredUnderTheRealUpperCasedName)
{
    struct Case {
        const char *name;
        std::string key;   // with its NUL
    };
    const Case cases[] = {
        {"\xc5\x89x", std::string("#\xca\xbcNX", 5) + '\0'},  // U+0149 upper-cases to two characters
        {"\xc4\xb1x", std::string("#IX") + '\0'},             // U+0131 to one byte
        {"stra\xc3\x9f" "e", std::string("#STRASSE") + '\0'},
        {"Global", std::string("#GLOBAL") + '\0'},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        txmtest::RemoveAll(kPath);
        ASSERT_NE(Open(), nullptr);
        TLIB_SZLIST *list = TLIBCSzListAlloc(512);
        ASSERT_NE(list, nullptr);
        TLIBCSzListPush(&list, c.name);
        TLIBCSzListPush(&list, "path = /volume1/x");
        ASSERT_EQ(TLIBCListDBSet(db_, c.name, list), 0);
        TLIBCSzListFree(list);

        EXPECT_EQ(Walk(TLIBC_BDB_CURSOR_FIRST, TLIBC_BDB_CURSOR_NEXT, 0), std::vector<std::string>{c.key});

        char *key = nullptr;
        size_t cbAlloc = 0;
        const int cbKey = TLIBCBdbNameKeyGet(c.name, 1, &key, &cbAlloc);
        ASSERT_EQ(cbKey, static_cast<int>(c.key.size()));
        EXPECT_EQ(std::string(key, cbKey), c.key);
        ASSERT_EQ(TLIBCBdbGet(db_, key, cbKey, &value_, &cbValue_), 0);
        TLIBCBdbDataFree(key);

        TLIB_SZLIST *back = TLIBCListDBUnpack(value_, static_cast<int>(cbValue_));
        ASSERT_NE(back, nullptr);
        EXPECT_STREQ(TLIBCSzListGet(back, 0), c.name);
        EXPECT_STREQ(TLIBCSzListGet(back, 1), "path = /volume1/x");
        TLIBCSzListFree(back);
    }

    // Without the meta flag the key has no "#".
    TLIB_SZLIST *list = TLIBCSzListAlloc(512);
    ASSERT_EQ(TLIBCListDBWrite(db_, "name", list, 0), 0);
    TLIBCSzListFree(list);
    EXPECT_NE(Get(std::string("NAME") + '\0'), "<absent>");
}

TEST_F(Bdb, FileSyncTime)
{
    ASSERT_NE(Open(), nullptr);
    txmtest::WriteFile("/tmp/smb.conf", "x");
    struct utimbuf times = {12345, 12345};
    ASSERT_EQ(utime("/tmp/smb.conf", &times), 0);
    ASSERT_EQ(TLIBCBdbFileSyncTimeSet(db_, "/tmp/smb.conf"), 0);
    int32_t stored = 0;
    const std::string value = Get(std::string("#TERV@SYNC@TIME@/tmp/smb.conf") + '\0');
    ASSERT_EQ(value.size(), 4u);
    memcpy(&stored, value.data(), 4);
    EXPECT_EQ(stored, 12345);

    struct Case {
        std::string path;
        int code;
    };
    const Case cases[] = {
        {"/tmp/missing", TLIBC_ERR_STAT_FAILED},
        {"/" + std::string(238, 'p'), TLIBC_ERR_STAT_FAILED},  // 239 bytes still fit the key
        {"/" + std::string(239, 'p'), TLIBC_ERR_BUFFER_TOO_SMALL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.size());
        TLIBCErrSetCode(0);
        EXPECT_EQ(TLIBCBdbFileSyncTimeSet(db_, c.path.c_str()), -1);
        EXPECT_EQ(TLIBCErrGet(), c.code);
    }

    txmtest::SyslogClear();
    EXPECT_EQ(TLIBCBdbFileSyncTimeSet(nullptr, "/tmp/smb.conf"), -1);
    EXPECT_TRUE(txmtest::SyslogContains("Invaild Argument (((void *)0) != pDb)=[0]"));
    EXPECT_EQ(TLIBCBdbFileSyncTimeSet(db_, nullptr), -1);
    EXPECT_TRUE(txmtest::SyslogContains("Invaild Argument (NULL != szFileName)=[0]"));
}

TEST_F(Bdb, NullArgumentsAreRefused)
{
    ASSERT_NE(Open(), nullptr);
    TLIB_BDB *db = db_;
    void *buf = nullptr;
    size_t cb = 0;
    const std::vector<std::pair<const char *, int (*)(TLIB_BDB *, void **, size_t *)>> calls = {
        {"close", [](TLIB_BDB *, void **, size_t *) { return TLIBCBdbClose(nullptr); }},
        {"get", [](TLIB_BDB *d, void **b, size_t *c) { return TLIBCBdbGet(d, "k", 0, b, c); }},
        {"get null size", [](TLIB_BDB *d, void **b, size_t *) { return TLIBCBdbGet(d, "k", 1, b, nullptr); }},
        {"set", [](TLIB_BDB *d, void **, size_t *) { return TLIBCBdbSet(d, "k", 1, "v", 0); }},
        {"set null", [](TLIB_BDB *, void **, size_t *) { return TLIBCBdbSet(nullptr, "k", 1, "v", 1); }},
        {"delete", [](TLIB_BDB *d, void **, size_t *) { return TLIBCBdbDelete(d, nullptr, 1); }},
        {"cursor", [](TLIB_BDB *, void **b, size_t *c) { return TLIBCBdbCursorGet(nullptr, b, c, b, c, 0); }},
        {"sync time", [](TLIB_BDB *, void **, size_t *) { return TLIBCBdbConfSyncTimeSet(nullptr, 1); }},
        {"rebuild", [](TLIB_BDB *, void **, size_t *) { return TLIBCBdbIsNeedToRebuild(nullptr, 1); }},
        {"deprecated", [](TLIB_BDB *, void **, size_t *) { return TLIBCBdbDeprecatedGet(nullptr); }},
        {"list", [](TLIB_BDB *d, void **, size_t *) { return TLIBCListDBSet(d, "x", nullptr); }},
    };
    for (const auto &[what, call] : calls) {
        SCOPED_TRACE(what);
        TLIBCErrSetCode(0);
        EXPECT_EQ(call(db, &buf, &cb), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    }
}

}  // namespace
