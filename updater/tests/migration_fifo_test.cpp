// The built updater's migration with a FIFO in place of a settings file a
// step reads: that step fails at once with a log line, the walk runs every
// later row, and the boot goes on.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "share_steps_fixture.h"
#include "txm_test.h"

namespace {

// Runs the built updater once per case with one of its input files replaced by a FIFO, and judges
// it by exit status and syslog. Opening a FIFO for reading normally waits for a writer, and none
// exists here, so a step that did so would hang the boot. Each case writes its inputs, swaps in
// the FIFO, clears the log and only then starts the updater, so the messages checked belong to
// that run.
const std::string kVersion = "/tmp/VERSION";

bool Logged(const std::vector<std::string> &messages, const std::string &text)
{
    return std::any_of(messages.begin(), messages.end(),
                       [&](const std::string &m) { return m.find(text) != std::string::npos; });
}

TEST(MigrationFifo, AStepThatFindsAFifoFailsAndTheWalkGoesOn)
{
    struct Case {
        const char *path;
        const char *failed;  // the row's failure line
    };
    const Case cases[] = {
        {"/etc/crontab", "failed to update config for version: 2190"},
        {"/usr/terv/etc/private/smbpasswd", "failed to exec 2198"},
        {"/usr/terv/etc/smb.conf", "failed to exec 2534"},
        {"/etc/passwd", "failed to exec 2534"},
        {"/usr/terv/etc/smarttasks.info", "failed to exec 3134"},
        {"/var/log/tervsys.log", "failed to exec 3716"},
        {"/etc.defaults/profile", "failed to exec 3827"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        // The walk starts from this build; none of the builds in the failure lines is below 2190,
        // so each of those rows is due.
        txmtest::WriteFile(kVersion, "buildnumber=\"2190\"\n");
        sharestep::WriteShares({{"docs", "/volume1/docs"}});
        txmtest::WriteFile("/etc/tervinfo.conf", "cifs_recycle_bin_enabled=\"yes\"\n");
        txmtest::WriteFile("/etc/crontab", "0\t3\t*\t*\t*\troot\t/usr/bin/vacuumdb -a\n");
        txmtest::WriteFile("/usr/terv/etc/private/smbpasswd", "alice:1026:XXXX:\n", 0600);
        txmtest::WriteFile("/usr/terv/etc/smarttasks.info", "sda\tquick\t7f\t3:0\n");
        txmtest::WriteFile("/etc.defaults/profile", "umask 022\n");
        // mkfifo() fails when the path exists, so the regular file has to go first.
        txmtest::RemoveAll(c.path);
        ASSERT_EQ(mkfifo(c.path, 0600), 0);

        txmtest::SyslogClear();
        txmtest::RunOptions within;
        within.timeoutSeconds = 30;
        const auto r = txmtest::Run({UPDATER_PATH, "-c", "before_service_start", "-p", kVersion}, within);
        // An exit status keeps only its low eight bits, so -1 reads as 255: the failure is
        // reported although the walk went on.
        EXPECT_EQ(r.status, 255) << r.err;
        const std::vector<std::string> logged = txmtest::SyslogMessages();
        EXPECT_TRUE(Logged(logged, c.failed));
        EXPECT_TRUE(Logged(logged, std::string(c.path) + " is not a regular file") ||
                    Logged(logged, "Upgrade recycle bin conf failed."));
        // 3827 is the highest build among the cases. In the last case it is the failing row
        // itself, which logs this line as well as its failure.
        EXPECT_TRUE(Logged(logged, "update config for version: 3827")) << "the walk stopped";
        struct stat st;
        ASSERT_EQ(lstat(c.path, &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "what was there stays";
        // Several of these paths are written again by the next case, which must not meet the old
        // FIFO there.
        txmtest::RemoveAll(c.path);
    }
}

}  // namespace
