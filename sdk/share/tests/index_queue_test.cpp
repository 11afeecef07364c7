// The file-index database and queues of shares, the media queue, their path
// rules, and the recycle-bin test they rest on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "account_test_util.h"
#include "terv_copy.h"
#include "terv_index.h"
#include "terv_share.h"
#include "terv_share_recycle.h"
#include "tlibc_err.h"
#include "tlibc_path_beneath.h"
#include "tlibc_raii.h"
#include "txm_file_index_daemon.h"
#include "txm_fixture.h"
#include "txm_stand_in.h"
#include "txm_test.h"

namespace {

using txmtest::FileIndexAnswer;

// If this path reached a shell inside double quotes, its own quote would close them and the
// command in $( ) would run and leave /tmp/pwned. The slashes in it also make it several nested
// folders, the last one named docs.
constexpr const char *kQuote = "/volume1/x\"$(touch /tmp/pwned)\"/docs";
// The index files of a share lie beside the share, not in it: for /volume1/docs they are in
// /volume1/@eaDir/docs, the parent's @eaDir plus the share folder's own name.
constexpr const char *kDocsQueue = "/volume1/@eaDir/docs/TERV@file_index_queue";
constexpr const char *kDocsDb = "/volume1/@eaDir/docs/TERV@.fileindexdb";

// Follows links and gives 0 for a path that cannot be read, so comparing with a mode other than 0
// also fails when the file is missing. The mask 07777 keeps the set-id and sticky bits in the
// comparison.
mode_t Mode(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Shares with and without indexes, a home share and one on a USB disk, on a
// system that supports both indexes.
class IndexQueue : public accounttest::AccountFilesTest {
protected:
    void SetUp() override
    {
        AccountFilesTest::SetUp();
        txmtest::WriteFile("/etc.defaults/tervinfo.conf", "supportfileindex=\"yes\"\nsupportphoto=\"yes\"\n");
        // The rows differ on purpose: docs has both indexes, plain and homes have none, usb and
        // odd have the file index only. A test that expects no line for plain relies on the two
        // keys being absent there.
        txmtest::WriteFile(TERV_SMB_CONF, std::string("[global]\n\tworkgroup = WG\n"
                                                      "[docs]\n\tpath = /volume1/docs\n\tfileindex = yes\n\tmediaindex = yes\n"
                                                      "[plain]\n\tpath = /volume1/plain\n"
                                                      "[homes]\n\tpath = /volume1/homes\n"
                                                      "[usb]\n\tpath = /volumeUSB1/usbshare\n\tfileindex = yes\n"
                                                      "[odd]\n\tpath = ") +
                                              kQuote + "\n\tfileindex = yes\n");
        // Settings name the shares, but their folders must exist too; #recycle is made at the top
        // of docs because the recycle-bin tests move files through it.
        for (const char *dir : {"/volume1/docs/a", "/volume1/docs/#recycle", "/volume1/plain", "/volume1/homes",
                                "/volumeUSB1/usbshare", kQuote, "/var/spool", "/var/run"}) {
            txmtest::MakeDirs(dir);
        }
        txmtest::PlaceStandIn("/usr/terv/bin/tervacltool");
        txmtest::InstallFileIndexTools();
    }

    static std::string Queue() { return txmtest::ReadFileOr(kDocsQueue, "<none>"); }
    static std::string MediaQueue() { return txmtest::ReadFileOr(TERV_INDEX_QUEUE, "<none>"); }
};

// Follows one enabling through its three results: a database with its tables, a queue that holds
// one rebuild line, and one notice to the daemon. The second half checks that a rebuild is not
// queued twice.
TEST_F(IndexQueue, EnablingBuildsTheDatabaseQueuesARebuildAndTellsTheDaemon)
{
    // The listener has to be up before the index is enabled, because a notice with nobody
    // listening fails with TLIBC_ERR_OPEN_FAILED, as DaemonAnswers shows.
    txmtest::StandInFileIndexDaemon daemon;
    ASSERT_EQ(TERVShareFindexSet(1, "docs"), 0) << std::hex << TLIBCErrGet();
    auto tables = txmtest::Run({"/usr/bin/sqlite3", kDocsDb, ".tables"});
    EXPECT_EQ(tables.status, 0) << tables.err;
    for (const char *table : txmtest::kFileIndexTables) {
        EXPECT_NE(tables.out.find(table), std::string::npos) << table << " in " << tables.out;
    }
    EXPECT_EQ(Mode(kDocsDb), 0777u);
    // Paths in this queue are relative to the share, so a rebuild of the share itself has nothing
    // after the colon.
    EXPECT_EQ(Queue(), "R:\n");
    auto notices = daemon.Notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].event, 0);
    EXPECT_EQ(notices[0].name, "docs");
    // The record has a fixed size of 500 bytes, whatever the length of the name. The event and the
    // four letters of "docs" end within the first 8, and the other 500 - 8 = 492 must be zero, so
    // no leftover memory goes out with them.
    EXPECT_EQ(notices[0].bytes.size(), 500u);
    EXPECT_EQ(notices[0].bytes.substr(8), std::string(492, '\0'));

    // A rebuild already waiting, in the queue or in the daemon's twin.
    TERVIndexFindexAdd("/volume1/docs", nullptr, TERV_FINDEX_REBUILD);
    EXPECT_EQ(Queue(), "R:\n");
    // Moves the waiting "R:" into the twin and leaves no queue. The next rebuild request must find
    // it there, so it makes no new queue file.
    ASSERT_EQ(rename(kDocsQueue, (std::string(kDocsQueue) + ".tmp").c_str()), 0);
    TERVIndexFindexAdd("/volume1/docs", nullptr, TERV_FINDEX_REBUILD);
    EXPECT_EQ(Queue(), "<none>");
}

// While root enables the index, nobody keeps planting a link at the
// database's name in the shared folder, to a missing path and to an empty
// file of root's: neither is made or written.
TEST_F(IndexQueue, EnablingWritesThroughNoLinkPlantedAtTheDatabase)
{
    txmtest::StandInFileIndexDaemon daemon;
    ASSERT_EQ(TERVShareFindexSet(1, "docs"), 0) << std::hex << TLIBCErrGet();
    // The planter runs as another user and can only make links here if the folder is open to all;
    // without this the race below would prove nothing.
    ASSERT_EQ(Mode("/volume1/@eaDir/docs"), 0777u);
    // Folder and file are closed to writes by the planter himself, so a new "made" or any change
    // in "empty" could only come from root following his link.
    txmtest::MakeDirs("/run/root", 0755);
    txmtest::WriteFile("/run/root/empty", "", 0644);
    // A round fails while the name is taken, and n moves on only after a link was made. So the
    // targets alternate with each planted link: the missing path first, then the empty file, then
    // the missing path again.
    txmtest::OtherUser planter(65534, 65534, txmtest::OtherUser::Rounds{[n = 0]() mutable {
        if (symlink(n % 2 == 0 ? "/run/root/made" : "/run/root/empty", kDocsDb) != 0) return false;
        ++n;
        return true;
    }});
    int enabled = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < end) {
        // A single call may lose against the planter, so successes are counted and not asserted
        // one by one. The outcome is judged after three seconds of trying.
        if (TERVShareFindexSet(1, "docs") == 0) ++enabled;
    }
    // Stop() hands back text: either a message that starts with "child:" or the number of rounds.
    // The message has to be ruled out before std::stoi, which throws on text that is no number.
    const std::string planted = planter.Stop();
    EXPECT_EQ(planted.rfind("child:", 0), std::string::npos) << planted;
    // Both counts must be above zero: links were really planted and databases were really built.
    // Otherwise the checks on root's files would pass with no race at all.
    EXPECT_GT(std::stoi(planted), 0);
    EXPECT_GT(enabled, 0);
    EXPECT_FALSE(tlibc::ExistsNoFollow("/run/root/made"));
    EXPECT_EQ(txmtest::ReadFile("/run/root/empty"), "");
    EXPECT_EQ(Mode("/run/root/empty"), 0644u);
    // The private folders the databases were built in are gone.
    EXPECT_EQ(txmtest::SnapshotTree({"/volume1/@tmp"}).size(), 1u);
}

// Enables the index for the share at kQuote and looks for the file its embedded command would
// create.
TEST_F(IndexQueue, AQuoteInTheSharePathRunsNothing)
{
    txmtest::StandInFileIndexDaemon daemon;
    ASSERT_EQ(TERVShareFindexSet(1, "odd"), 0) << std::hex << TLIBCErrGet();
    const std::string db = "/volume1/x\"$(touch /tmp/pwned)\"/@eaDir/docs/TERV@.fileindexdb";
    auto tables = txmtest::Run({"/usr/bin/sqlite3", db, ".tables"});
    // Finding a table shows that the enabling went all the way through with this path. Only then
    // does the missing /tmp/pwned mean something, since a call that gave up early would not leave
    // it either.
    EXPECT_NE(tables.out.find(txmtest::kFileIndexTables[0]), std::string::npos) << tables.out << tables.err;
    EXPECT_FALSE(tlibc::ExistsNoFollow("/tmp/pwned"));
}

// Disabling must clear more than the two main files: SQLite's journal and the queue's ".tmp" twin
// are planted here, since enabling alone need not leave them behind.
TEST_F(IndexQueue, DisablingTellsTheDaemonFirstAndRemovesTheFiles)
{
    txmtest::StandInFileIndexDaemon daemon;
    ASSERT_EQ(TERVShareFindexSet(1, "docs"), 0);
    txmtest::WriteFile(std::string(kDocsDb) + "-journal", "j");
    txmtest::WriteFile(std::string(kDocsQueue) + ".tmp", "A:x\n");
    ASSERT_EQ(TERVShareFindexSet(0, "docs"), 0);
    auto notices = daemon.Notices();
    // The daemon heard two notices in all: event 0 from the enabling, then event 1 from the
    // disabling.
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[1].event, 1);
    for (std::string gone : {std::string(kDocsDb), std::string(kDocsDb) + "-journal", std::string(kDocsQueue),
                             std::string(kDocsQueue) + ".tmp"}) {
        EXPECT_FALSE(tlibc::ExistsNoFollow(gone)) << gone;
    }
}

// What another user puts at the database's or the queue's name in the
// share's metadata folder, which he may write: set aside beside it, and
// root's own database and queue (open to no one else) take the name.
TEST_F(IndexQueue, AnotherUsersEntryAtTheIndexFilesIsSetAside)
{
    txmtest::StandInFileIndexDaemon daemon;
    txmtest::MakeDirs("/volume1/@eaDir/docs", 0777);
    txmtest::WriteFile("/run/roots", "root's\n", 0600);
    struct Plant {
        const char *what;
        // The functions return void because gtest's ASSERT macros need that. A failed ASSERT
        // leaves only the lambda, not the test around it.
        std::function<void(const char *at)> make;
    };
    const Plant plants[] = {
        {"a folder", [](const char *at) { ASSERT_EQ(mkdir(at, 0777), 0); }},
        {"a folder with a file in it",
         [](const char *at) {
             txmtest::MakeDirs(at, 0777);
             txmtest::WriteFile(std::string(at) + "/x", "x");
         }},
        {"a file", [](const char *at) { txmtest::WriteFile(at, "theirs\n", 0666); }},
        {"a link to root's file", [](const char *at) { ASSERT_EQ(symlink("/run/roots", at), 0); }},
        {"a FIFO", [](const char *at) { ASSERT_EQ(mkfifo(at, 0666), 0); }},
    };
    // With the usual mask, mkdir and mkfifo would drop write bits from the 0777 and 0666 asked
    // for. A mask of 0 also shows that the queue's 0600 below is set by the code and not by the
    // mask. The old mask is put back after the loops.
    const mode_t old = umask(0);
    for (const char *name : {kDocsDb, kDocsQueue}) {
        for (const Plant &plant : plants) {
            SCOPED_TRACE(std::string(name) + ": " + plant.what);
            // Also removes what earlier rows set aside, so that the count of ".foreign." entries
            // below speaks for this row alone.
            txmtest::RunShell("rm -rf /volume1/@eaDir/docs/*");
            plant.make(name);
            // lchown gives away the link itself. Plain chown would follow it and hand /run/roots
            // to the other user.
            ASSERT_EQ(lchown(name, 65534, 65534), 0);
            txmtest::SyslogClear();
            ASSERT_EQ(TERVShareFindexSet(1, "docs"), 0) << std::hex << TLIBCErrGet();
            TERVIndexFindexAdd("/volume1/docs/a/x.txt", nullptr, TERV_FINDEX_COPIED);
            for (const char *file : {kDocsDb, kDocsQueue}) {
                // lstat, since stat would follow a link still at the name and report root's file
                // behind it as a regular file of uid 0.
                struct stat st {};
                ASSERT_EQ(lstat(file, &st), 0) << file;
                EXPECT_TRUE(S_ISREG(st.st_mode)) << file;
                EXPECT_EQ(st.st_uid, 0u) << file;
            }
            EXPECT_EQ(Mode(kDocsQueue), 0600u);
            // Only root's two lines: the rebuild from enabling and the copied file. The "theirs"
            // line of the planted file is not taken over, as that file was another user's.
            EXPECT_EQ(Queue(), "R:\na:a/x.txt\n");
            // The wildcard stands for whatever suffix the entry was given. Without a match ls
            // prints nothing to its output, and the size check fails with 0.
            const auto aside = txmtest::Lines(txmtest::RunShell(std::string("ls -d ") + name + ".foreign.*").out);
            ASSERT_EQ(aside.size(), 1u);
            struct stat moved {};
            ASSERT_EQ(lstat(aside[0].c_str(), &moved), 0);
            EXPECT_EQ(moved.st_uid, 65534u);
            // The log must name the path and the owner's uid, so that an administrator can tell
            // whose entry was moved.
            EXPECT_TRUE(txmtest::SyslogContains(std::string(name) + " (uid 65534"));
            EXPECT_EQ(txmtest::ReadFile("/run/roots"), "root's\n");
        }
    }
    umask(old);
}

// Whether the work, run in a child, ended well within the time: a line
// that waited for what a user did would hold it far longer.
bool EndsWithin(int seconds, const std::function<bool()> &work)
{
    const pid_t pid = fork();
    // _exit skips the exit handlers and stream flushing that the child inherited, so buffered
    // output of the test is not written twice.
    if (pid == 0) _exit(work() ? 0 : 1);
    int status = 0;
    // WNOHANG makes each poll return at once; the wait is over when waitpid gives the child's own
    // pid. On a timeout the child is killed and then reaped, so no zombie stays behind.
    if (!txmtest::WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, seconds)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// What another user did to the index's folder or queues before a copy of
// 1,000 files into the share: the copy is done within 10 s, and every line
// reaches root's own queue, open to no one else, in root's own folder.
TEST_F(IndexQueue, ACopyIsQueuedAtOnceWhateverAUserDidToTheQueues)
{
    constexpr int kFiles = 1000;
    const std::string source = "/volume1/plain/t";
    txmtest::MakeDirs(source);
    // A copied folder has a line of its own besides those of its files. The file index writes "a:"
    // for both, while the media queue writes "A:" for the folder and "a:" for a file. That makes
    // 1,001 lines in each queue.
    std::vector<std::string> fileIndexLines = {"a:t"};
    std::vector<std::string> mediaLines = {"A:/volume1/docs/t"};
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "f" + std::to_string(i);
        txmtest::WriteFile(source + "/" + name, "data");
        fileIndexLines.push_back("a:t/" + name);
        mediaLines.push_back("a:/volume1/docs/t/" + name);
    }
    // The commands print nothing when they work, so any error text means the user could not do
    // what the row describes, and the row would test something else.
    auto asUser = [](const std::string &shell) {
        EXPECT_EQ(txmtest::RunAsUser(65534, 65534, [&] { return txmtest::RunShell(shell).err; }), "") << shell;
    };
    // He opens the queue while root's older build left it open to all, and
    // holds its lock.
    auto holder = [](const char *queue) {
        // The other user's process opens and locks the queue, reports whether that worked, and
        // then stays alive until it is asked to stop. The lock lasts as long as its descriptor is
        // open, which covers the whole copy.
        return std::make_unique<txmtest::OtherUser>(
            65534, 65534, txmtest::OtherUser::SaysReady{[queue](const std::function<void(bool)> &ready) {
                const int fd = open(queue, O_RDWR | O_APPEND);
                ready(fd >= 0 && flock(fd, LOCK_EX) == 0);
                while (!txmtest::OtherUser::StopAsked()) usleep(10000);
                return std::string();
            }});
    };
    struct Case {
        const char *what;
        std::function<std::unique_ptr<txmtest::OtherUser>()> act;
        const char *keptIndex;  // a line queued before and carried over, or null
        const char *keptMedia;
        const char *aside;      // where his entry went, or null
    };
    const Case cases[] = {
        {"the metadata folder renamed", [&] {
             asUser("mv /volume1/@eaDir/docs /volume1/@eaDir/mine");
             return nullptr;
         }, nullptr, nullptr, nullptr},
        {"his folder at its name", [&] {
             asUser("mv /volume1/@eaDir/docs /volume1/@eaDir/mine && mkdir -m 777 /volume1/@eaDir/docs");
             return nullptr;
         }, nullptr, nullptr, "/volume1/@eaDir/docs.foreign.*"},
        {"his file at its name", [&] {
             asUser("mv /volume1/@eaDir/docs /volume1/@eaDir/mine && echo his > /volume1/@eaDir/docs");
             return nullptr;
         }, nullptr, nullptr, "/volume1/@eaDir/docs.foreign.*"},
        {"the file-index queue held open", [&] {
             // The queue is made with mode 0600, which the other user could not open; this brings
             // about the older, open state before he takes hold of it.
             EXPECT_EQ(chmod(kDocsQueue, 0777), 0);
             return holder(kDocsQueue);
         }, "R:", nullptr, nullptr},
        {"the media queue held open", [&] {
             txmtest::WriteFile(TERV_INDEX_QUEUE, "a:/volume1/docs/old\n", 0777);
             return holder(TERV_INDEX_QUEUE);
         }, "R:", "a:/volume1/docs/old", nullptr},
    };
    // A row that fails ends there, and the next one still runs.
    auto row = [&](const Case &c) {
        // TERV_INDEX_QUEUE is a string literal, joined here to the command at compile time. The
        // wipe takes away earlier queues, set-aside folders and the last copy, so each row starts
        // alike.
        txmtest::RunShell("rm -rf /volume1/@eaDir /volume1/docs/t " TERV_INDEX_QUEUE);
        {
            // The daemon is needed for the enabling only; the block ends it before the user acts
            // and the copy starts.
            txmtest::StandInFileIndexDaemon daemon;
            ASSERT_EQ(TERVShareFindexSet(1, "docs"), 0) << std::hex << TLIBCErrGet();
        }
        ASSERT_EQ(Queue(), "R:\n");
        std::unique_ptr<txmtest::OtherUser> his = c.act();
        if (his) {
            ASSERT_TRUE(his->ok()) << his->Wait();
        }
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(EndsWithin(10, [&] {
            return TERVCopyFileCopyDirectory(source.c_str(), "/volume1/docs/t", nullptr) == 0;
        }));
        const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (his) his->Stop();
        // The row adds its kept line to copies, so it does not leak into the next row. With "R:"
        // kept, the file-index queue must hold 1,001 + 1 = 1,002 lines.
        std::vector<std::string> expectIndex = fileIndexLines;
        std::vector<std::string> expectMedia = mediaLines;
        if (c.keptIndex != nullptr) expectIndex.push_back(c.keptIndex);
        if (c.keptMedia != nullptr) expectMedia.push_back(c.keptMedia);
        for (auto [queue, expected] : {std::pair{std::string(kDocsQueue), &expectIndex},
                                       std::pair{std::string(TERV_INDEX_QUEUE), &expectMedia}}) {
            SCOPED_TRACE(queue);
            std::vector<std::string> lines = txmtest::Lines(txmtest::ReadFileOr(queue, ""));
            // Both sides are sorted because the order in which a folder's files are read is not
            // fixed. A lost or a doubled line still makes the vectors differ.
            std::sort(lines.begin(), lines.end());
            std::sort(expected->begin(), expected->end());
            EXPECT_EQ(lines, *expected) << "in " << took << " s";
            struct stat st {};
            ASSERT_EQ(lstat(queue.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_uid, 0u);
            EXPECT_EQ(st.st_mode & 07777, 0600u);
        }
        struct stat folder {};
        ASSERT_EQ(lstat("/volume1/@eaDir/docs", &folder), 0);
        EXPECT_TRUE(S_ISDIR(folder.st_mode));
        // Whatever happened to the old folder, the name must now belong to root, since whoever
        // owns the folder can rename or remove the queue in it.
        EXPECT_EQ(folder.st_uid, 0u);
        if (c.aside != nullptr) {
            const auto aside = txmtest::Lines(txmtest::RunShell(std::string("ls -d ") + c.aside).out);
            ASSERT_EQ(aside.size(), 1u);
            struct stat moved {};
            ASSERT_EQ(lstat(aside[0].c_str(), &moved), 0);
            EXPECT_EQ(moved.st_uid, 65534u);
        }
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        row(c);
    }
}

// Three refusals: a share on a USB disk even though its settings say fileindex = yes, a share that
// does not exist, and a null name. None of them may leave files or reach the daemon.
TEST_F(IndexQueue, SharesThatGetNoIndex)
{
    txmtest::StandInFileIndexDaemon daemon;
    EXPECT_EQ(TERVShareFindexSet(1, "usb"), -1);
    EXPECT_FALSE(tlibc::ExistsNoFollow("/volumeUSB1/@eaDir"));
    EXPECT_EQ(TERVShareFindexSet(1, "missing"), -1);
    txmtest::SyslogClear();
    EXPECT_EQ(TERVShareFindexSet(1, nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    EXPECT_TRUE(txmtest::SyslogContains("Invaild Argument (((void *)0) != szName)=[0]"));
    EXPECT_TRUE(daemon.Notices().empty());
}

// Uses no fixture, so this test writes no share settings of its own. The error must be that the
// system lacks the index, not that the share is unknown.
TEST(IndexUnsupported, NothingHappensWithoutTheCapability)
{
    // There is no supportphoto key at all, and the check below shows that a missing key counts as
    // not supported.
    txmtest::WriteFile("/etc.defaults/tervinfo.conf", "supportfileindex=\"no\"\n");
    EXPECT_EQ(TERVShareFindexSet(1, "docs"), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_INDEX_NOT_SUPPORTED);
    EXPECT_EQ(TERVIndexFindexNotify("docs", 0), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_INDEX_NOT_SUPPORTED);
    EXPECT_EQ(TERVIndexIsMediaSupported(), 0);
    txmtest::MakeDirs("/var/spool");
    // Unlike the file-index calls above, adding a media line on a system without the media index
    // is a success that queues nothing, so callers need not ask first.
    EXPECT_EQ(TERVIndexAdd("/volume1/docs/a", nullptr, TERV_INDEX_FILE_ADDED), 0);
    EXPECT_FALSE(tlibc::ExistsNoFollow(TERV_INDEX_QUEUE));
}

// A refusal and a lost answer both give -1; the error code tells them apart. A connection closed
// without an answer is a failed read, while no listener at all, tried after the loop, is a failed
// open.
TEST_F(IndexQueue, DaemonAnswers)
{
    struct Case {
        const char *name;
        FileIndexAnswer answer;
        int rc;
        int err;  // 0: not looked at
    };
    const Case cases[] = {
        {"ok", FileIndexAnswer::kOk, 0, 0},
        {"negative", FileIndexAnswer::kFail, -1, 0},
        {"no answer", FileIndexAnswer::kClose, -1, TLIBC_ERR_READ_FAILED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        txmtest::StandInFileIndexDaemon daemon({c.answer});
        // Cleared first, so that a code left by an earlier row cannot pass for this row's.
        TLIBCErrSetCode(0);
        EXPECT_EQ(TERVIndexFindexNotify("docs", 1), c.rc);
        if (c.err != 0) {
            EXPECT_EQ(TLIBCErrGet(), c.err);
        }
        ASSERT_EQ(daemon.Notices().size(), 1u);
    }
    EXPECT_EQ(TERVIndexFindexNotify("docs", 0), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_OPEN_FAILED);
}

// Another local user may bind the daemon's name in "/tmp" while it is down:
// he hears no share name and answers for no one.
TEST_F(IndexQueue, AListenerOfAnotherUserIsNoDaemon)
{
    for (const FileIndexAnswer answer : {FileIndexAnswer::kOk, FileIndexAnswer::kFail}) {
        // Answering "ok" must not help him: the result is the same -1 and failed open as when
        // nobody listens, whichever answer he would give.
        txmtest::StandInFileIndexDaemon other({answer}, 65534);
        TLIBCErrSetCode(0);
        EXPECT_EQ(TERVIndexFindexNotify("docs", 1), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_OPEN_FAILED);
        // He may still log the connection, closed before a byte was sent.
        for (const auto &notice : other.Notices()) EXPECT_EQ(notice.bytes, "");
    }
}

// The real limit, measured once: a daemon that accepts and never answers.
TEST_F(IndexQueue, DaemonThatNeverAnswersIsGivenUpAfterThirtySeconds)
{
    txmtest::StandInFileIndexDaemon daemon({FileIndexAnswer::kSilent});
    TLIBCErrSetCode(0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(TERVIndexFindexNotify("docs", 1), -1);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_READ_FAILED);
    // The bounds lie around the 30 seconds: one second less for rounding, five more for a busy
    // machine. The steady clock is not moved by changes of the system time.
    EXPECT_GE(waited, std::chrono::seconds(29));
    EXPECT_LT(waited, std::chrono::seconds(35));
    EXPECT_EQ(daemon.Notices().size(), 1u);
}

// Each row queues one event into an empty place and compares the whole file. The second path is
// the old name in a rename, and it comes second in the line too.
TEST_F(IndexQueue, FileIndexLinesAreRelativeToTheShare)
{
    struct Case {
        const char *path;
        const char *path2;
        int event;
        const char *line;  // "" for nothing queued
    };
    // The metadata folder is enough for lines to be queued; no database is built in this test.
    txmtest::MakeDirs("/volume1/@eaDir/docs");
    // The recycle bin counts as outside the index. A rename from docs/a/x to #recycle/x therefore
    // becomes the removal "D:a/x", the way back becomes "A:a/x", and a rename within the bin gives
    // no line.
    const Case cases[] = {
        {"/volume1/docs/a/x.txt", nullptr, TERV_FINDEX_COPIED, "a:a/x.txt\n"},
        {"/volume1/docs/a", nullptr, TERV_FINDEX_MOVED_IN, "A:a\n"},
        {"/volume1/docs/a/y", "/volume1/docs/a/x", TERV_FINDEX_RENAMED, "N:a/y:a/x\n"},
        {"/volume1/docs/#recycle/x", "/volume1/docs/a/x", TERV_FINDEX_RENAMED, "D:a/x\n"},
        {"/volume1/docs/a/x", "/volume1/docs/#recycle/x", TERV_FINDEX_RENAMED, "A:a/x\n"},
        {"/volume1/docs/#recycle/y", "/volume1/docs/#recycle/x", TERV_FINDEX_RENAMED, ""},
        {"/volume1/docs/#recycle/x", nullptr, TERV_FINDEX_REMOVED, ""},
        {"/volume1/docs/a/@eaDir/x", nullptr, TERV_FINDEX_COPIED, ""},
        {"/volume1/docs/.DS_Store", nullptr, TERV_FINDEX_COPIED, ""},
        {"/volume1/", nullptr, TERV_FINDEX_COPIED, ""},
        {"/volume1/docs/a\nR:", nullptr, TERV_FINDEX_COPIED, ""},
        {"/volume1/docs/a", "/volume1/docs/b\rx", TERV_FINDEX_RENAMED, ""},
        {"/volume1/plain/x", nullptr, TERV_FINDEX_COPIED, ""},
        {"/volume1/docs/x", nullptr, TERV_FINDEX_NOTHING, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        unlink(kDocsQueue);
        TERVIndexFindexAdd(c.path, c.path2, c.event);
        EXPECT_EQ(txmtest::ReadFileOr(kDocsQueue, ""), c.line);
    }
    // The call returns nothing, so a skipped line shows its reason only in the error code: a line
    // break in the path is a bad parameter, a share without the index has its own code.
    TERVIndexFindexAdd("/volume1/docs/a\n", nullptr, TERV_FINDEX_COPIED);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    TERVIndexFindexAdd("/volume1/plain/x", nullptr, TERV_FINDEX_COPIED);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_NO_FILE_INDEX);
    EXPECT_FALSE(tlibc::ExistsNoFollow("/volume1/@eaDir/plain"));

    // Relative paths are taken from the working directory.
    ASSERT_EQ(chdir("/volume1/docs/a"), 0);
    // The queue is still absent here, as the last row and the two calls above wrote nothing. From
    // /volume1/docs/a, "./x" is the share's a/x.
    TERVIndexFindexAdd("./x", nullptr, TERV_FINDEX_COPIED);
    EXPECT_EQ(txmtest::ReadFileOr(kDocsQueue, ""), "a:a/x\n");
    // The working directory belongs to the whole process, so it is put back for the tests that
    // follow.
    ASSERT_EQ(chdir("/"), 0);
}

// Copies hand the folders they hold open on as "/proc/self/fd/N": the
// queues get the path such a folder has.
TEST_F(IndexQueue, APathBeneathAnOpenedFolderIsQueuedByThatFoldersPath)
{
    txmtest::MakeDirs("/volume1/@eaDir/docs");
    txmtest::WriteFile("/volume1/docs/a/x.txt", "data");
    tlibc::Fd a(open("/volume1/docs/a", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(a.get(), 0);
    const std::string x = tlibc::FdPath(a.get()) + "/x.txt";
    TERVIndexFindexAdd(x.c_str(), nullptr, TERV_FINDEX_COPIED);
    EXPECT_EQ(Queue(), "a:a/x.txt\n");
    EXPECT_EQ(TERVIndexAdd(x.c_str(), nullptr, TERV_INDEX_FILE_ADDED), 0);
    EXPECT_EQ(MediaQueue(), "a:/volume1/docs/a/x.txt\n");

    // A folder below a share copied into the indexed share.
    unlink(kDocsQueue);
    unlink(TERV_INDEX_QUEUE);
    txmtest::WriteFile("/volume1/plain/t/f", "data");
    ASSERT_EQ(TERVCopyFileCopyDirectory("/volume1/plain/t", "/volume1/docs/t", nullptr), 0);
    // The file's line comes before its folder's, in both queues: the folder is queued once its
    // content is done.
    EXPECT_EQ(Queue(), "a:t/f\na:t\n");
    EXPECT_EQ(MediaQueue(), "a:/volume1/docs/t/f\nA:/volume1/docs/t\n");
}

// A user's folder whose name holds line breaks, below a share or held by a
// copy, and an origin that holds one: the queue writers take the folder's
// real path and the origin as they are given, and queue no line of them.
TEST_F(IndexQueue, ALineBreakInAFoldersRealPathOrTheOriginQueuesNothing)
{
    txmtest::MakeDirs("/volume1/@eaDir/docs");
    // Written out raw, the first name would turn one line into four, among them a removal of
    // /volume1/plain and a rebuild. Its slashes make it three nested folders. The second name
    // tries a carriage return.
    for (const std::string name : {"q\nD:/volume1/plain\nR:\nq", "q\rR:"}) {
        SCOPED_TRACE(name);
        const std::string his = "/volume1/docs/" + name;
        txmtest::WriteFile(his + "/old", "data");
        txmtest::WriteFile("/volume1/docs/a/new", "data");
        txmtest::WriteFile("/volume1/plain/t/" + name + "/f", "data");
        txmtest::RunShell("chown -R 65534:65534 /volume1/docs/q* /volume1/plain/t");
        tlibc::Fd held(open(his.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_GE(held.get(), 0);
        // This path is clean to look at, as it holds only a descriptor number. The line break
        // appears once the link is resolved, so a check on the path as given would not find it.
        const std::string in = tlibc::FdPath(held.get());
        const std::vector<std::pair<const char *, std::function<void()>>> rows = {
            {"file index", [&] { TERVIndexFindexAdd((in + "/old").c_str(), nullptr, TERV_FINDEX_COPIED); }},
            {"file index, from", [&] {
                 TERVIndexFindexAdd("/volume1/docs/a/new", (in + "/old").c_str(), TERV_FINDEX_RENAMED);
             }},
            {"media", [&] { EXPECT_EQ(TERVIndexAdd((in + "/old").c_str(), nullptr, TERV_INDEX_FILE_ADDED), -1); }},
            {"media, from", [&] {
                 EXPECT_EQ(TERVIndexAdd("/volume1/docs/a/new", (in + "/old").c_str(), TERV_INDEX_FILE_RENAMED), -1);
             }},
            {"media rescan", [&] { EXPECT_EQ(TERVIndexAdd(in.c_str(), nullptr, TERV_INDEX_RESCAN), -1); }},
            {"origin", [&] {
                 // Here the path is an ordinary one and only the origin holds the break; the
                 // origin is written at the front of the line and can split it just as well.
                 EXPECT_EQ(TERVIndexAddEx("/volume1/docs/a", nullptr, TERV_INDEX_FOLDER_ADDED, name.c_str(), 1), -1);
             }},
        };
        for (const auto &[what, queue] : rows) {
            SCOPED_TRACE(what);
            txmtest::SyslogClear();
            TLIBCErrSetCode(0);
            queue();
            EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
            EXPECT_EQ(Queue(), "<none>");
            EXPECT_EQ(MediaQueue(), "<none>");
            EXPECT_TRUE(txmtest::SyslogContains("a queue line with a line break in a path or its origin, not queued"));
        }
        // His tree copied into the share: the copy holds the folder it made.
        ASSERT_EQ(TERVCopyFileCopyDirectory("/volume1/plain/t", "/volume1/docs/t", nullptr), 0);
        EXPECT_EQ(txmtest::ReadFile("/volume1/docs/t/" + name + "/f"), "data");
        // The copy itself succeeds and the data arrives; only the lines below the odd name are
        // left out. The folder t above it has a plain path and is queued.
        EXPECT_EQ(Queue(), "a:t\n");
        EXPECT_EQ(MediaQueue(), "A:/volume1/docs/t\n");
        for (const std::string &gone : {std::string(kDocsQueue), std::string(TERV_INDEX_QUEUE)}) unlink(gone.c_str());
        txmtest::RemoveAll("/volume1/docs/t");
        txmtest::RemoveAll("/volume1/plain/t");
    }
}

// A folder removed while a caller holds it has the kernel's name "<path>
// (deleted)", which is no path of the share; a folder that is named so
// is one.
TEST_F(IndexQueue, AFolderRemovedSinceItWasOpenedIsNoPathToQueue)
{
    txmtest::MakeDirs("/volume1/@eaDir/docs");
    // The second name really ends in " (deleted)", so the ending alone cannot decide; the folder's
    // existence has to count as well.
    for (const char *name : {"gone", "kept (deleted)"}) {
        const bool removed = strcmp(name, "gone") == 0;
        SCOPED_TRACE(name);
        const std::string folder = std::string("/volume1/docs/") + name;
        txmtest::MakeDirs(folder);
        tlibc::Fd held(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_GE(held.get(), 0);
        if (removed) {
            ASSERT_EQ(rmdir(folder.c_str()), 0);
        }
        const std::string x = tlibc::FdPath(held.get()) + "/x";
        txmtest::SyslogClear();
        // No file x is ever made in either folder: the queue writers do not ask for the last part
        // of a path to exist.
        TERVIndexFindexAdd(x.c_str(), nullptr, TERV_FINDEX_COPIED);
        TERVIndexAdd(x.c_str(), nullptr, TERV_INDEX_FILE_ADDED);
        TERVIndexAdd(x.c_str(), nullptr, TERV_INDEX_RESCAN);
        if (removed) {
            EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
            EXPECT_EQ(Queue(), "<none>");
            EXPECT_EQ(MediaQueue(), "<none>");
            EXPECT_TRUE(txmtest::SyslogContains("lies in a removed folder, not queued"));
        } else {
            EXPECT_EQ(Queue(), "a:kept (deleted)/x\n");
            EXPECT_EQ(MediaQueue(), "a:/volume1/docs/kept (deleted)/x\nR:/volume1/docs/kept (deleted)/x\n");
        }
    }
}

// The files already lie at their new places when TERVEARename is called: it reports a move that
// has been made. It takes the old path first and the new one second, the reverse of
// TERVIndexFindexAdd.
TEST_F(IndexQueue, MovesThroughTheRecycleBinReachBothQueues)
{
    txmtest::MakeDirs("/volume1/@eaDir/docs");
    txmtest::WriteFile("/volume1/docs/#recycle/a.txt", "data");
    txmtest::WriteFile("/volume1/docs/b.txt", "data");
    // Into the bin, out of it, and inside it.
    ASSERT_EQ(TERVEARename("/volume1/docs/a.txt", "/volume1/docs/#recycle/a.txt", -1, nullptr), 0);
    ASSERT_EQ(TERVEARename("/volume1/docs/#recycle/b.txt", "/volume1/docs/b.txt", -1, nullptr), 0);
    ASSERT_EQ(TERVEARename("/volume1/docs/#recycle/c.txt", "/volume1/docs/#recycle/a.txt", -1, nullptr), 0);
    // Two lines for three renames, as the one inside the bin changes nothing in the index. The
    // media queue uses small letters for these files, the file index capitals.
    EXPECT_EQ(Queue(), "D:a.txt\nA:b.txt\n");
    EXPECT_EQ(MediaQueue(), "d:/volume1/docs/a.txt\na:/volume1/docs/b.txt\n");

    // A folder, a plain rename, and a removal.
    unlink(TERV_INDEX_QUEUE);
    txmtest::MakeDirs("/volume1/docs/#recycle/old");
    txmtest::WriteFile("/volume1/docs/new.txt", "data");
    ASSERT_EQ(TERVEARename("/volume1/docs/old", "/volume1/docs/#recycle/old", -1, nullptr), 0);
    ASSERT_EQ(TERVEARename("/volume1/docs/old.txt", "/volume1/docs/new.txt", -1, nullptr), 0);
    ASSERT_EQ(TERVEARemove("/volume1/docs/new.txt", -1, nullptr), 0);
    // The folder's move into the bin gives "D:" where the file's gave "d:". An outright removal is
    // written "D:" as well, even though new.txt is a file.
    EXPECT_EQ(MediaQueue(),
              "D:/volume1/docs/old\nn:/volume1/docs/new.txt:/volume1/docs/old.txt\nD:/volume1/docs/new.txt\n");
    EXPECT_EQ(Queue(), "D:a.txt\nA:b.txt\nD:old\nN:new.txt:old.txt\nD:new.txt\n");

    // The notice record picks the queues.
    const TERV_EA_NOTIFY fileOnly = {1, 0};
    ASSERT_EQ(TERVEARemove("/volume1/docs/b.txt", -1, &fileOnly), 0);
    EXPECT_EQ(Queue(), "D:a.txt\nA:b.txt\nD:old\nN:new.txt:old.txt\nD:new.txt\nD:b.txt\n");
    EXPECT_EQ(MediaQueue(),
              "D:/volume1/docs/old\nn:/volume1/docs/new.txt:/volume1/docs/old.txt\nD:/volume1/docs/new.txt\n");
}

// Seven calls leave three lines. A share without the media index is skipped with 0, while a line
// break, an unknown mode and a rescan that already waits are refused with -1.
TEST_F(IndexQueue, MediaLinesAndTheDaemonsWakeUp)
{
    txmtest::SyslogClear();
    // A line with an origin begins with the origin and the number given with it, so "photo" and 1
    // become "photo:1:" before the usual "A:" and path.
    EXPECT_EQ(TERVIndexAddEx("/volume1/docs/a", nullptr, TERV_INDEX_FOLDER_ADDED, "photo", 1), 0);
    EXPECT_EQ(TERVIndexAdd("/volume1/plain/a", nullptr, TERV_INDEX_FILE_ADDED), 0);
    EXPECT_EQ(TERVIndexAdd("/volume1/docs/a\nd:/etc", nullptr, TERV_INDEX_FILE_ADDED), -1);
    EXPECT_EQ(TERVIndexAdd("/volume1/docs/x", nullptr, 5), -1);
    EXPECT_TRUE(txmtest::SyslogContains("unsupported mode: 5, path: /volume1/docs/x"));
    EXPECT_EQ(TERVIndexAdd("/volume1/docs/a", nullptr, TERV_INDEX_RESCAN), 0);
    EXPECT_EQ(TERVIndexAdd("/volume1/docs/a", nullptr, TERV_INDEX_RESCAN), -1);
    EXPECT_EQ(TERVIndexDelete("/volume1/docs/gone", TERV_INDEX_FILE_REMOVED), 0);
    EXPECT_EQ(MediaQueue(), "photo:1:A:/volume1/docs/a\nR:/volume1/docs/a\nD:/volume1/docs/gone\n");

    // Without the daemon a marker waits for it, logged at every line.
    EXPECT_EQ(Mode(TERV_INDEX_MARKER), 0777u);
    int logged = 0;
    for (const std::string &message : txmtest::SyslogMessages()) logged += message == "Indexing daemon is not running";
    // One message for each of the three lines written; the skipped and refused calls do not try to
    // wake the daemon.
    EXPECT_EQ(logged, 3);

    txmtest::StandInDaemon media({"/usr/terv/sbin/tervindexd"}, TERV_INDEX_PID_FILE);
    EXPECT_EQ(TERVIndexAdd("/volume1/docs/b", nullptr, TERV_INDEX_FILE_ADDED), 0);
    // With the daemon running, one line means one SIGUSR1, and the marker left for it earlier is
    // taken away.
    EXPECT_EQ(media.Signals(), std::vector<int>{SIGUSR1});
    EXPECT_FALSE(tlibc::ExistsNoFollow(TERV_INDEX_MARKER));
}

// The space check has three answers: 1 for enough, 0 for too little, as on the small tmpfs, and -1
// when the path is on no volume that can be measured.
TEST_F(IndexQueue, SpaceForTheDatabase)
{
    EXPECT_EQ(TERVIndexFindexIsSpaceEnough("/volume1/docs"), 1);
    txmtest::MountTmpfs("/volume3", 1024);
    txmtest::MakeDirs("/volume3/small");
    EXPECT_EQ(TERVIndexFindexIsSpaceEnough("/volume3/small"), 0);
    EXPECT_EQ(TERVIndexFindexIsSpaceEnough("/elsewhere/x"), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_VOLUME_INFO);
    // No database was built in this test, so the answer follows the share's settings, and it holds
    // for a path below the share as well.
    EXPECT_EQ(TERVIndexFindexIsEnabled("/volume1/docs/a"), 1);
    EXPECT_EQ(TERVIndexFindexIsEnabled("/volume1/plain/a"), 0);
}

// A bin counts only at the top of a share or of a user's home. Domain homes lie deeper: in
// homes/@DH-CORP/12/bob-1000 the bin directly below bob-1000 counts, the one in his docs folder
// does not. The name must match as a whole, so "#recycled" is an ordinary folder.
TEST_F(IndexQueue, RecycleFolders)
{
    struct Case {
        const char *path;
        int inside;
    };
    const Case cases[] = {
        {"/volume1/docs/#recycle", 1},
        {"/volume1/docs/#recycle/a.txt", 1},
        {"/volume1/docs/#recycled", 0},
        {"/volume1/docs/a/#recycle", 0},
        {"/volume1/homes/alice/#recycle/x", 1},
        {"/volume1/homes/@DH-CORP/12/bob-1000/#recycle", 1},
        {"/volume1/homes/@DH-CORP/12/bob-1000/docs/#recycle", 0},
        {"/volume1/homes/alice/docs/#recycle", 0},
        {"/volume1/homes/#recycle", 1},
        {"/volume9/none/#recycle", 0},
        {"x/#recycle", 0},
    };
    for (const Case &c : cases) EXPECT_EQ(TERVShareIsShareRecycle(c.path), c.inside) << c.path;
}

}  // namespace
