// Pid files, whether a process lives, and whether a kernel module is loaded.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "tlibc.h"
#include "txm_test.h"

namespace {

// The pid of a process that has ended and been collected.
pid_t GonePid()
{
    // The child leaves by _exit, so it runs none of the exit handlers it shares with the test
    // program. The waitpid matters too: an ended child that is not collected still has its pid and
    // would answer to signal 0.
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

TEST(ProcPidFile, WrittenPidIsReadBack)
{
    ASSERT_EQ(TLIBCProcPidFileWrite("/tmp/app.pid"), 0);
    EXPECT_EQ(txmtest::ReadFile("/tmp/app.pid"), std::to_string(getpid()) + "\n");
    EXPECT_EQ(TLIBCProcPidFileRead("/tmp/app.pid"), getpid());
    EXPECT_EQ(TLIBCProcPidFileIsAlive("/tmp/app.pid"), 1);

    EXPECT_EQ(TLIBCProcPidFileWrite(nullptr), -1);
    EXPECT_EQ(TLIBCProcPidFileWrite("/tmp/nodir/app.pid"), -1);
    // "/dev/full" can be opened but refuses the data, so success may be reported only after the
    // write itself has been checked.
    EXPECT_EQ(TLIBCProcPidFileWrite("/dev/full"), -1);  // nothing reached the file
}

TEST(ProcPidFile, ReadAndSignalOfBadFiles)
{
    struct Case {
        const char *name;
        const char *content;  // null: no file
        int read;
        int signalCode;       // error of TLIBCProcSignalByPidFile
    };
    // Read hands back the number as it stands, while the signal call takes only a pid above zero,
    // because kill gives 0, -1 and other negative numbers a wider meaning. 4294967295 is 2^32 - 1
    // and becomes -1 in a 32-bit int, the same value that Read returns for a file that is not
    // there.
    const Case cases[] = {
        {"no file", nullptr, -1, TLIBC_ERR_OPEN_FAILED},
        {"empty", "", 0, TLIBC_ERR_OPEN_FAILED},
        {"text", "abc\n", 0, TLIBC_ERR_OPEN_FAILED},
        {"zero: the caller's process group", "0\n", 0, TLIBC_ERR_OPEN_FAILED},
        {"wraps to -1: every process", "4294967295\n", -1, TLIBC_ERR_OPEN_FAILED},
        {"negative: a process group", "-5\n", -5, TLIBC_ERR_OPEN_FAILED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each round starts without the file, which is all that the first case needs.
        txmtest::RemoveAll("/tmp/bad.pid");
        if (c.content != nullptr) txmtest::WriteFile("/tmp/bad.pid", c.content);
        EXPECT_EQ(TLIBCProcPidFileRead("/tmp/bad.pid"), c.read);
        TLIBCErrSetCode(0);
        EXPECT_EQ(TLIBCProcSignalByPidFile("/tmp/bad.pid", SIGTERM), -1);
        EXPECT_EQ(TLIBCErrGet(), c.signalCode);
        EXPECT_EQ(TLIBCProcPidFileIsAlive("/tmp/bad.pid"), 0);
    }
    EXPECT_EQ(TLIBCProcPidFileRead(nullptr), -1);
}

// Counts the SIGUSR1 signals that reached this process. Two tests share it, so the later one sets
// it back to 0 first.
int gUsr1 = 0;
void CountUsr1(int) { ++gUsr1; }

TEST(ProcPidFile, SignalReachesTheProcessOfTheFile)
{
    signal(SIGUSR1, CountUsr1);
    ASSERT_EQ(TLIBCProcPidFileWrite("/tmp/self.pid"), 0);
    ASSERT_EQ(TLIBCProcSignalByPidFile("/tmp/self.pid", SIGUSR1), 0);
    // A signal a process sends to itself, if not blocked, is delivered before kill returns in a
    // program with one thread, so the count can be read without waiting.
    EXPECT_EQ(gUsr1, 1);

    txmtest::WriteFile("/tmp/gone.pid", std::to_string(GonePid()) + "\n");
    TLIBCErrSetCode(0);
    // Signal 0 delivers nothing and only asks whether the process exists. The file is good here,
    // so the error is that of the failed kill and not TLIBC_ERR_OPEN_FAILED.
    EXPECT_EQ(TLIBCProcSignalByPidFile("/tmp/gone.pid", 0), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_SYSTEM_FAILED);
    EXPECT_EQ(TLIBCProcPidFileIsAlive("/tmp/gone.pid"), 0);

    // Paired by index with sigs: a null path with the valid signal 0, then a good file with the
    // invalid signal -1.
    const char *paths[] = {nullptr, "/tmp/self.pid"};
    const int sigs[] = {0, -1};
    for (int i = 0; i < 2; ++i) {
        TLIBCErrSetCode(0);
        EXPECT_EQ(TLIBCProcSignalByPidFile(paths[i], sigs[i]), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    }
}

TEST(ProcPidFile, OnlyAnOwnFileNamesAProcess)
{
    // Pid files may lie in "/tmp": what another user put there names no
    // process to signal, and a FIFO does not hold the reader.
    signal(SIGUSR1, CountUsr1);
    gUsr1 = 0;
    txmtest::WriteFile("/tmp/own.pid", std::to_string(getpid()) + "\n");
    struct Case {
        const char *what;
        std::function<void(const char *)> plant;
    };
    // Every case but the FIFO leads to this live process's pid, so a refusal can't come from the
    // number. The second name shares the owner and mode of root's file, so the owner alone doesn't
    // tell them apart; its link count of 2 does.
    const Case cases[] = {
        {"another user's file",
         [](const char *at) {
             txmtest::WriteFile(at, std::to_string(getpid()) + "\n");
             ASSERT_EQ(chown(at, 65534, 65534), 0);
         }},
        {"a link to root's pid file", [](const char *at) { ASSERT_EQ(symlink("/tmp/own.pid", at), 0); }},
        {"a second name of root's pid file", [](const char *at) { ASSERT_EQ(link("/tmp/own.pid", at), 0); }},
        {"a FIFO", [](const char *at) { ASSERT_EQ(mkfifo(at, 0666), 0); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        txmtest::RemoveAll("/tmp/planted.pid");
        c.plant("/tmp/planted.pid");
        // Opening a FIFO to read normally waits for a writer. None ever comes here, so a reader
        // that waited would hang the test at this call.
        EXPECT_EQ(TLIBCProcPidFileRead("/tmp/planted.pid"), -1);
        EXPECT_EQ(TLIBCProcSignalByPidFile("/tmp/planted.pid", SIGUSR1), -1);
        EXPECT_EQ(TLIBCProcPidFileIsAlive("/tmp/planted.pid"), 0);
    }
    // Had one of the refused calls sent its signal after all, the handler would have counted it.
    EXPECT_EQ(gUsr1, 0);

    // Root's own is written 0644 whatever the umask.
    txmtest::RemoveAll("/tmp/planted.pid");
    // With no umask the mode given at creation shows unchanged; a file made with 0666 would keep
    // the write bits for group and others and fail the check below.
    const mode_t old = umask(0);
    ASSERT_EQ(TLIBCProcPidFileWrite("/tmp/planted.pid"), 0);
    umask(old);
    struct stat st {};
    ASSERT_EQ(lstat("/tmp/planted.pid", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(ProcIsAlive, AnswersOnlyForOneRealProcess)
{
    struct Case {
        pid_t pid;
        int want;
    };
    // For 0, -1 and the negated group id, kill with signal 0 could succeed, as each names a set of
    // processes. They must be turned away by their value before the kernel is asked.
    const Case cases[] = {{getpid(), 1}, {1, 1}, {GonePid(), 0}, {0, 0}, {-1, 0}, {-getpgrp(), 0}};
    for (const auto &c : cases) EXPECT_EQ(TLIBCProcIsAlive(c.pid), c.want) << c.pid;
}

TEST(ProcModule, IsLoadReadsTheModuleDirectory)
{
    // A module counts as loaded when its name is a directory here. The plain file "odd" gives the
    // two error cases: it is itself no directory, and a path below it can't be looked up.
    txmtest::MakeDirs("/sys/module/loop");
    txmtest::WriteFile("/sys/module/odd", "");
    struct Case {
        const char *name;
        int want;
        int code;
    };
    const Case cases[] = {
        {"loop", 1, 0},
        {"absent", 0, 0},
        {"odd", -1, TLIBC_ERR_NOT_DIRECTORY},
        {"odd/x", -1, TLIBC_ERR_STAT_FAILED},
        {"", -1, TLIBC_ERR_BAD_PARAMETER},
        {nullptr, -1, TLIBC_ERR_BAD_PARAMETER},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        TLIBCErrSetCode(0);
        EXPECT_EQ(TLIBCProcModuleIsLoad(c.name), c.want);
        // Code 0 for "absent" shows that a missing directory is an answer and not an error;
        // callers tell the two apart by 0 and -1.
        EXPECT_EQ(TLIBCErrGet(), c.code);
    }
}

}  // namespace
