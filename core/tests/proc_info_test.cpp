// A process's details read from its status file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tlibc.h"
#include "txm_test.h"

namespace {

// Holds the record that a lookup stores through &p and frees it when the scope ends, also when an
// ASSERT returns early. A failed lookup leaves p null, which TLIBCProcInfoFree accepts.
struct Info {
    TLIB_PROC_INFO *p = nullptr;
    ~Info() { TLIBCProcInfoFree(p); }
};

// A child that waits to be killed, named and with other ids than ours.
class ProcChild : public testing::Test {
protected:
    pid_t child_ = -1;
    // Forks the child and returns only after it has sent one byte through the pipe. By then its
    // name and ids are set, so a lookup that follows can't see the state from before the change.
    void Start(bool changeIds)
    {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        child_ = fork();
        ASSERT_GE(child_, 0);
        if (child_ == 0) {
            // The kernel keeps 15 characters of a name and a terminator, so the status file shows
            // "a-rather-long-w".
            prctl(PR_SET_NAME, "a-rather-long-worker-name");
            // The group ids go first: once setresuid has given up root, the process may no longer
            // change its groups. Real and effective ids differ (100 and 65534, 1 and 65534), so a
            // lookup that mixed up the two columns would be noticed.
            if (changeIds && (setresgid(100, 65534, 65534) != 0 || setresuid(1, 65534, 65534) != 0)) _exit(1);
            if (write(ready[1], "x", 1) != 1) _exit(1);
            for (;;) pause();
        }
        char c;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
        close(ready[1]);
    }
    std::string StatusPath() const { return "/proc/" + std::to_string(child_) + "/status"; }
    void TearDown() override
    {
        // With child_ still -1 the kill below would go to every process the caller may signal.
        if (child_ <= 0) return;
        // Takes away a status file that a test mounted over the real one, while the child's
        // "/proc" entry still exists. Where nothing is mounted the call fails, and that result is
        // ignored.
        umount(StatusPath().c_str());
        kill(child_, SIGKILL);
        waitpid(child_, nullptr, 0);
    }
};

TEST_F(ProcChild, GetByPidReadsTheStatusFile)
{
    Info self;
    ASSERT_EQ(TLIBCProcGetByPid(getpid(), &self.p), 0);
    EXPECT_EQ(self.p->pid, getpid());
    EXPECT_EQ(self.p->ppid, getppid());
    // A process that reads its own status is running at that moment, hence 'R'.
    EXPECT_EQ(self.p->state, 'R');
    EXPECT_EQ(self.p->uid, 0);
    EXPECT_EQ(self.p->euid, 0);

    Start(true);
    kill(child_, SIGSTOP);
    // WUNTRACED makes the wait return when the child stops, not only when it ends. Without this
    // wait the lookup could come before the stop and see another state than 'T'.
    waitpid(child_, nullptr, WUNTRACED);
    Info child;
    ASSERT_EQ(TLIBCProcGetByPid(child_, &child.p), 0);
    EXPECT_STREQ(child.p->name, "a-rather-long-w");
    EXPECT_EQ(child.p->state, 'T');
    EXPECT_EQ(child.p->ppid, getpid());
    EXPECT_EQ(child.p->uid, 1);
    EXPECT_EQ(child.p->euid, 65534);
    EXPECT_EQ(child.p->gid, 100);
    EXPECT_EQ(child.p->egid, 65534);
}

TEST_F(ProcChild, GetByPidFindsLinesByTheirLabels)
{
    Start(false);
    struct Case {
        const char *name;
        const char *status;
        int result;
        const char *logged;  // null: nothing logged
    };
    // The texts use a different number for each value checked: real ids 7 and 9 come first on
    // their lines, effective ids 8 and 10 second. Reading the wrong column or line therefore gives
    // a wrong number.
    const Case cases[] = {
        {"the layout of old kernels", "Name:\told\nState:\tS (sleeping)\nTgid:\t5\nPid:\t5\nPPid:\t4\n"
         "TracerPid:\t0\nUid:\t7\t8\t7\t7\nGid:\t9\t10\t9\t9\n", 0, nullptr},
        {"a name longer than the record holds", "Name:\t\\nescaped\\nname\\nlong\nState:\tS\nPPid:\t4\n"
         "Uid:\t7\t8\t7\t7\nGid:\t9\t10\t9\t9\n", 0, nullptr},
        {"no Gid line", "Name:\tx\nState:\tS\nPPid:\t4\nUid:\t7\t8\t7\t7\n", -1, nullptr},
        {"an Uid line that does not parse", "Name:\tx\nState:\tS\nPPid:\t4\nUid:\tx\nGid:\t9\t10\t9\t9\n", -1,
         "Fail to parse Uid from Uid:\tx[0x8100 proc_info.cpp:"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes the mount of the round before, so that mounts don't pile up and TearDown has at
        // most one to remove. In the first round there is none and the failure doesn't matter.
        umount(StatusPath().c_str());
        txmtest::WriteFile("/tmp/status", c.status);
        // The bind mount lays the prepared text over the child's status file, so the lookup reads
        // it through its usual path.
        ASSERT_EQ(mount("/tmp/status", StatusPath().c_str(), nullptr, MS_BIND, nullptr), 0);
        txmtest::SyslogClear();
        TLIBCErrSetCode(0);
        Info info;
        ASSERT_EQ(TLIBCProcGetByPid(child_, &info.p), c.result);
        if (c.result == 0) {
            EXPECT_EQ(info.p->ppid, 4);
            EXPECT_EQ(info.p->uid, 7);
            EXPECT_EQ(info.p->euid, 8);
            EXPECT_EQ(info.p->gid, 9);
            EXPECT_EQ(info.p->egid, 10);
            EXPECT_EQ(info.p->state, 'S');
            // A name that is too long must be cut so that its terminator still fits in the field.
            EXPECT_LT(strlen(info.p->name), sizeof info.p->name);
        } else {
            // On failure the caller's pointer stays null; no half-filled record is handed out.
            EXPECT_EQ(info.p, nullptr);
            EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_SYSTEM_FAILED);
        }
        if (c.logged != nullptr) {
            EXPECT_TRUE(txmtest::SyslogContains(c.logged));
        }
    }
}

TEST(ProcGetByPid, Failures)
{
    pid_t gone = fork();
    if (gone == 0) _exit(0);
    // Once collected, the child has no entry in "/proc" any more, so the lookup fails at opening
    // the file.
    waitpid(gone, nullptr, 0);
    TLIB_PROC_INFO *info = nullptr;
    TLIBCErrSetCode(0);
    EXPECT_EQ(TLIBCProcGetByPid(gone, &info), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_OPEN_FAILED);
    EXPECT_EQ(info, nullptr);

    // Read in step with outs: pids 0 and -1 come with a good out pointer, and the good pid comes
    // with a null one, so each call has just one bad argument.
    const int pids[] = {0, -1, getpid()};
    TLIB_PROC_INFO **outs[] = {&info, &info, nullptr};
    for (int i = 0; i < 3; ++i) {
        TLIBCErrSetCode(0);
        EXPECT_EQ(TLIBCProcGetByPid(pids[i], outs[i]), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    }
    TLIBCProcInfoFree(nullptr);
}

}  // namespace
