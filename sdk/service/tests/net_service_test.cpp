// Daemon control by service mask: which scripts and tools run, in which
// order, how their results count, and the "service" hooks around it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "terv_net_service.h"
#include "tlibc_err.h"
#include "tlibc_file_lock.h"
#include "txm_stand_in.h"
#include "txm_test.h"

namespace {

using Lines = std::vector<std::string>;
// The trailing slash matters twice: script names are appended to this path as they stand, and
// Journal() cuts exactly this many characters off a recorded path.
const std::string kRc = "/usr/terv/etc/rc.d/";
const std::string kHook = "/usr/libexec/service/record";

// A script that is absent never runs and never counts, so each script a test expects to see must
// be placed first. Those of the backup service are not in this list; the test that needs them
// places them itself.
const char *const kScripts[] = {
    "S81atalk.sh",      "S80samba.sh",       "S99ftpd.sh",       "S99sftpd.sh",         "S86tervdqx.sh",
    "S66tervindexd.sh", "S20pgsql.sh",       "S21mysql.sh",      "S23tervlogd.sh",      "S82surveillance.sh",
    "S97apache-sys.sh", "S97apache-user.sh", "S97apache-webdav.sh", "S55cupsd.sh",      "S56gcpd.sh",
    "S04crond.sh",      "S77tervmkthumbd.sh", "S88tervmkflvd.sh", "S83nfsd.sh",         "S99avahi.sh",
    "S13tervrelayd.sh", "S78iscsitrg.sh",    "S11nslcd.sh",      "S10slapd.sh",         "S02pppoerelay.sh",
};

class NetService : public testing::Test {
protected:
    void SetUp() override
    {
        for (const char *s : kScripts) txmtest::PlaceStandIn(kRc + s);
        for (const char *tool : {"/usr/bin/killall", "/usr/sbin/exportfs", "/usr/terv/bin/tervsshdutils"}) {
            txmtest::PlaceStandIn(tool);
        }
        txmtest::PlaceProcessListing();
        // With an empty settings file no "run..." switch is on; tests that depend on a switch
        // write their own file over this one.
        txmtest::WriteFile("/etc/tervinfo.conf", "");
        txmtest::ClearStandInCalls();
    }

    // Every journalled call as "name arg...", the rc.d folder left out.
    static Lines Journal()
    {
        Lines out;
        for (const auto &c : txmtest::StandInCalls()) {
            // Only a path that begins with the rc.d folder is shortened. A relay daemon call
            // becomes "S13tervrelayd.sh hup", while a tool keeps its full path, as in
            // "/usr/bin/killall -HUP papd".
            std::string line = c.path.rfind(kRc, 0) == 0 ? c.path.substr(kRc.size()) : c.path;
            for (const auto &a : c.args) line += " " + a;
            out.push_back(line);
        }
        return out;
    }

    static void PlaceHook()
    {
        txmtest::PlaceStandIn(kHook);
        txmtest::AnswerStandIn(kHook, {"--sdk-mod-ver"}, {{.out = "1.0\n"}});
    }
    // The hook's runs other than its version question.
    static std::vector<txmtest::StandInCall> HookRuns()
    {
        std::vector<txmtest::StandInCall> runs;
        for (auto &c : txmtest::StandInCalls(kHook)) {
            // The whole argument list is compared, so a call is dropped only when the version
            // question is its sole argument.
            if (c.args != Lines{"--sdk-mod-ver"}) runs.push_back(c);
        }
        return runs;
    }
};

// Actions 1 to 4 show up here as stop, start, restart and reload, and 5 does nothing. Mask bits
// and result bits are numbered differently: mask 0x40000 returns 0x100000. Mask 0x20 returns
// 0x212130, six bits for the six scripts it runs. Its restart stops the four dependent scripts,
// restarts the two databases, then starts the four again in reverse order. Some rows, such as
// 0x800 with action 3, count although no command runs.
TEST_F(NetService, ScriptRowsRunInTableOrderAndCountByTheirTest)
{
    struct Case {
        uint32_t mask;
        int action;
        int result;
        Lines journal;
    } cases[] = {
        {0x40000, 4, 0x100000, {"S13tervrelayd.sh hup"}},
        // The group replaces the single management web service row.
        {0x22, 1, 0x212130,
         {"S82surveillance.sh stop", "S86tervdqx.sh stop", "S66tervindexd.sh stop", "S23tervlogd.sh stop",
          "S20pgsql.sh stop", "S21mysql.sh stop"}},
        {0x20, 3, 0x212130,
         {"S82surveillance.sh stop", "S86tervdqx.sh stop", "S66tervindexd.sh stop", "S23tervlogd.sh stop",
          "S20pgsql.sh restart", "S21mysql.sh restart", "S23tervlogd.sh start", "S66tervindexd.sh start",
          "S86tervdqx.sh start", "S82surveillance.sh start"}},
        {0x800, 3, 0x1000, {}},
        {0x200, 3, 0, {}},
        {0x200, 2, 0x40, {}},
        {0x10000, 2, 0, {}},
        {0x7FFFFFFF, 5, 0, {}},
        {0x1002, 4, 0x2100, {"S86tervdqx.sh restart", "S66tervindexd.sh restart"}},
        {0x4008, 3, 0x24000, {"S04crond.sh stop", "S04crond.sh start", "S88tervmkflvd.sh stop",
                              "S88tervmkflvd.sh start"}},
        {0x400, 4, 0x800, {"S55cupsd.sh reload", "S56gcpd.sh reload"}},
        {0x8000, 4, 0x40000, {}},  // no "[nfsd]": counts without a command
        {0x1220000, 1, 0x880000, {"S99avahi.sh stop", "S02pppoerelay.sh stop"}},
    };
    for (const auto &c : cases) {
        // The calls pile up across rows, so without this a row would also see the commands of the
        // rows before it.
        txmtest::ClearStandInCalls();
        // The null request means no change flags, so the mask alone decides what runs.
        EXPECT_EQ(TLIBNetService(c.mask, c.action, nullptr), c.result) << std::hex << c.mask << " " << c.action;
        EXPECT_EQ(Journal(), c.journal) << std::hex << c.mask << " " << c.action;
    }
}

// Whether a failed script still counts depends on its row and on the action. The three scripts
// below all exit 1, yet the AFP start and avahi are reported and the AFP stop and the log daemon
// are not.
TEST_F(NetService, FailingAndMissingScriptsCountByTheirRow)
{
    txmtest::AnswerStandIn(kRc + "S81atalk.sh", {}, {{.status = 1}});
    txmtest::AnswerStandIn(kRc + "S23tervlogd.sh", {}, {{.status = 1}});
    txmtest::AnswerStandIn(kRc + "S99avahi.sh", {}, {{.status = 1}});
    EXPECT_EQ(TLIBNetService(0x1, 2, nullptr), 0x1);  // the AFP start always counts
    EXPECT_EQ(TLIBNetService(0x1, 1, nullptr), 0);
    // As a mask, 0x80000 selects the log daemon; as a result, in the next check, the same number
    // reports avahi. The two numberings must not be mixed.
    EXPECT_EQ(TLIBNetService(0x80000, 2, nullptr), 0);        // log daemon: exit 0 only
    EXPECT_EQ(TLIBNetService(0x20000, 2, nullptr), 0x80000);  // avahi: ran

    // A script that is not there never ran, so Samba is not reported started.
    txmtest::RemoveAll(kRc + "S80samba.sh");
    // The cron row is tried with a restart, so neither its stop nor its start may count when the
    // script is gone.
    txmtest::RemoveAll(kRc + "S04crond.sh");
    txmtest::ClearStandInCalls();
    EXPECT_EQ(TLIBNetService(0x4, 2, nullptr), 0);
    EXPECT_EQ(TLIBNetService(0x8, 3, nullptr), 0);
    // The file now exists but has no execute bit. Its "exit 0" would look like success if
    // something ran it through a shell, so the result 0 below shows it was not run; the journal
    // could not, as this file records nothing.
    txmtest::WriteFile(kRc + "S80samba.sh", "#!/bin/sh\nexit 0\n", 0644);
    EXPECT_EQ(TLIBNetService(0x4, 2, nullptr), 0);
    EXPECT_EQ(Journal(), Lines{});
}

TEST_F(NetService, FileServiceReloadSignalsEachRunningDaemon)
{
    txmtest::WriteFile("/usr/terv/etc/afpd.conf", "afpd -tcp -noddp -uamlist x\n");
    txmtest::WriteFile("/etc/tervinfo.conf",
                       "runafp=\"yes\"\nrunsamba=\"yes\"\nrunftpd=\"yes\"\nsftpPort=\"22\"\ndomainjoined=\"no\"\n");
    txmtest::StandInDaemon afpd({"/usr/sbin/afpd"}, "/var/run/afpd.pid");
    txmtest::StandInDaemon smbd({"/usr/sbin/smbd"}, "/var/run/smbd.pid");
    txmtest::StandInDaemon nmbd({"/usr/sbin/nmbd"}, "/var/run/nmbd.pid");
    txmtest::StandInDaemon winbindd({"/usr/sbin/winbindd"}, "/var/run/winbindd.pid");
    // The brackets are how a process listing shows a kernel thread, and the name has to match in
    // that form.
    txmtest::StandInDaemon nfsd({"[nfsd]"}, "/var/run/nfsd.pid");

    // Five mask bits, 0x4000000, 0x8000, 0x10, 0x4 and 0x1, come back as five result bits,
    // 0x10000000, 0x40000, 0x8, 0x4 and 0x1.
    EXPECT_EQ(TLIBNetService(0x4008015, 4, nullptr), 0x1004000D);
    EXPECT_EQ(Journal(), (Lines{"/usr/bin/killall -HUP papd", "/usr/bin/killall -HUP ftpd",
                                "/usr/terv/bin/tervsshdutils --hup sftpd", "/usr/sbin/exportfs -ar"}));
    // Comparing the whole list also catches a second signal: exactly one SIGHUP is expected.
    EXPECT_EQ(afpd.Signals(), std::vector<int>{SIGHUP});
    EXPECT_EQ(smbd.Signals(), std::vector<int>{SIGHUP});
    EXPECT_EQ(nmbd.Signals(), std::vector<int>{SIGHUP});
    EXPECT_EQ(winbindd.Signals(), std::vector<int>{});  // not in a domain
    EXPECT_EQ(nfsd.Signals(), std::vector<int>{});

    // Nothing enabled: no reload runs and nothing counts but NFS, whose
    // export table is re-read whenever its daemon lives.
    txmtest::WriteFile("/etc/tervinfo.conf", "runafp=\"no\"\nrunsamba=\"no\"\n");
    txmtest::ClearStandInCalls();
    EXPECT_EQ(TLIBNetService(0x8015, 4, nullptr), 0x40000);
    EXPECT_EQ(Journal(), Lines{"/usr/sbin/exportfs -ar"});
}

// The mask is 0, so everything that runs comes from the change flag. The result 0x880005 is
// 0x800000, 0x80000, 0x4 and 0x1, one bit for each of the four scripts stopped.
TEST_F(NetService, HostNameChangeWidensTheMaskAndHooksSeeTheRun)
{
    PlaceHook();
    TLIB_NET_SERVICE_REQ req{};
    req.changeFlags = TLIB_NET_CHANGE_HOSTNAME;
    EXPECT_EQ(TLIBNetService(0, 1, &req), 0x880005);
    Lines rc;
    for (const auto &line : Journal()) {
        // The hook's own calls are journalled too, with their full path, and are taken out to
        // leave the scripts.
        if (line.rfind("/usr/libexec", 0) != 0) rc.push_back(line);
    }
    EXPECT_EQ(rc, (Lines{"S81atalk.sh stop", "S80samba.sh stop", "S99avahi.sh stop", "S02pppoerelay.sh stop"}));

    auto runs = HookRuns();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].args, Lines{"--pre"});
    EXPECT_EQ(runs[1].args, Lines{"--post"});
    for (const auto &run : runs) {
        // Changes that did not happen are passed as "0", not left unset.
        EXPECT_EQ(run.Env("SERVICE_HOSTNAME_CHANGE"), "1");
        EXPECT_EQ(run.Env("SERVICE_IP_CHANGE"), "0");
        EXPECT_EQ(run.Env("SERVICE_MTU_CHANGE"), "0");
        EXPECT_EQ(run.Env("SERVICE_DAEMON_ACTION"), "1");
    }
    EXPECT_EQ(runs[0].Env("RESULT"), "0");
    // The hook gets the result in decimal, 8912901 for 0x880005; the run before the work sees 0.
    EXPECT_EQ(runs[1].Env("RESULT"), std::to_string(0x880005));

    // Action 5 touches nothing but the hooks still run.
    txmtest::ClearStandInCalls();
    EXPECT_EQ(TLIBNetService(0x1, 5, &req), 0);
    EXPECT_EQ(HookRuns().size(), 2u);
}

TEST_F(NetService, RefusesAnEmptyRequestAndALockHeldElsewhere)
{
    // The hook is in place so that finding no hook runs at the end proves the refusal came before
    // "--pre".
    PlaceHook();
    TLIB_NET_SERVICE_REQ none{};
    EXPECT_EQ(TLIBNetService(0, 2, nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    EXPECT_EQ(TLIBNetService(0, 2, &none), -1);

    // The child reports over "ready" whether it got the lock and keeps it until the parent writes
    // to "done", so the refused call is sure to fall while the lock is held.
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        char c = TLIBCFileLock(TLIBC_LOCK_SRVMGR | TLIBC_LOCK_EXCLUSIVE_NB, 0) == 0 ? 'y' : 'n';
        (void)!write(ready[1], &c, 1);
        (void)!read(done[0], &c, 1);
        // Leaves without running the exit handlers or the rest of the tests in the forked copy.
        _exit(0);
    }
    char c = 0;
    // Blocks until the child has tried for the lock; going on earlier would be a race.
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    TLIB_NET_SERVICE_REQ req{};
    req.changeFlags = TLIB_NET_CHANGE_IP;
    EXPECT_EQ(TLIBNetService(0x1, 2, &req), -1);
    EXPECT_EQ(write(done[1], "x", 1), 1);
    // The lock must be gone before the last call of this test, so the child's end is awaited here.
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(HookRuns().size(), 0u);
    EXPECT_EQ(Journal(), Lines{});

    // Released, the lock is free again for the next caller.
    EXPECT_EQ(TLIBNetService(0x1, 2, nullptr), 0x1);
}

// Stopping cancels running backup tasks before the daemons go down, and restarts the SSH daemon
// instead of stopping it. A restart request (3) runs nothing and counts nothing even with the
// service on.
TEST_F(NetService, NetworkBackupRowCountsOnlyWhenTheServiceIsOnAndSwitched)
{
    // These are not among the scripts the fixture places.
    for (const char *s : {"S84rsyncd.sh", "S85tervnetbkpd.sh", "S95sshd.sh"}) txmtest::PlaceStandIn(kRc + s);
    txmtest::PlaceStandIn("/usr/terv/bin/backup_taskcancel_all");
    txmtest::WriteFile("/etc.defaults/tervinfo.conf", "supportssh=\"yes\"\n");
    struct Case {
        const char *info;
        int action;
        int result;
        Lines journal;
    } cases[] = {
        {"runnetbkp=\"yes\"\n", 1, 0x80,
         {"/usr/terv/bin/backup_taskcancel_all", "S84rsyncd.sh stop", "S85tervnetbkpd.sh stop",
          "S95sshd.sh restart"}},
        {"runnetbkp=\"yes\"\n", 2, 0x80, {"S84rsyncd.sh start", "S85tervnetbkpd.sh start", "S95sshd.sh start"}},
        {"runnetbkp=\"no\"\n", 2, 0, {}},
        {"runnetbkp=\"yes\"\n", 3, 0, {}},
    };
    for (const auto &c : cases) {
        txmtest::WriteFile("/etc/tervinfo.conf", c.info);
        txmtest::ClearStandInCalls();
        EXPECT_EQ(TLIBNetService(0x100, c.action, nullptr), c.result) << c.info << c.action;
        EXPECT_EQ(Journal(), c.journal) << c.info << c.action;
    }
}

}  // namespace
