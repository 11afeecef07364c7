// Reading a LUN backup task from its section.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>

#include <cstring>
#include <string>

#include "terv_lun_bkp.h"
#include "tlibc_err.h"
#include "txm_lock_holder.h"
#include "txm_test.h"

namespace {

constexpr const char *kFile = "/usr/terv/etc/lunbkp/lunbkptask.conf";

// Fills the whole record, padding included, with a byte no test expects, so an untouched record
// can be compared as raw memory and a field set to 0 can be told from one left alone.
LUN_BKP_TASK Marked()
{
    LUN_BKP_TASK task;
    memset(&task, 0x5a, sizeof task);
    return task;
}

TEST(LunBkpTask, FillsTheRecordFromTheTasksSection)
{
    std::string longPath(5000, 'p');
    txmtest::WriteFile(kFile, "[other]\nlunname=wrong\n"
                              "[nightly]\nlunname=lun-1\nfull_path=" + longPath +
                                  "\nbackup_user=admin\nlast_bkp_time=2026/12/01 03:00\nbkp_server=nas2\n"
                                  "bkp_ip=10.0.0.2\nserver_passwd=c2VjcmV0\nlast_bkp_result=-3\nstage=2\n"
                                  "dest_type=external\nlunsize=21474836480\nschedule_id=9000000000\nunknown=x\n");
    LUN_BKP_TASK task{};
    // The result counts the keys in the section, not the fields filled: twelve known keys and
    // "unknown" make 13.
    EXPECT_EQ(TERVISCSILunBkpTaskConfigGet("nightly", &task), 13);
    EXPECT_STREQ(task.lunName, "lun-1");
    // The 5000 characters are cut to the first 4094, and the call still succeeds.
    EXPECT_EQ(std::string(task.fullPath), longPath.substr(0, 4094));
    EXPECT_STREQ(task.backupUser, "admin");
    EXPECT_STREQ(task.lastBkpTime, "2026/12/01 03:00");
    EXPECT_STREQ(task.bkpServer, "nas2");
    EXPECT_STREQ(task.bkpIp, "10.0.0.2");
    EXPECT_STREQ(task.serverPasswd, "c2VjcmV0");
    EXPECT_EQ(task.lastBkpResult, -3);
    EXPECT_EQ(task.stage, 2);
    EXPECT_EQ(task.destType, 3);
    // This size and the schedule id below both exceed 32 bits, so a narrower conversion would
    // show.
    EXPECT_EQ(task.lunSize, 21474836480ULL);
    EXPECT_EQ(task.scheduleId, 9000000000L);

    // The lock is free again for another process.
    auto take = [] {
        // A flock lock belongs to the open file, so the child opens its own to compete with any
        // lock left behind. LOCK_NB makes a held lock fail at once instead of hanging the test.
        // Without O_CREAT, the lock file must already exist.
        int fd = open("/tmp/lock/lock_lunbkptask", O_RDWR | O_CLOEXEC);
        return fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
    };
    EXPECT_NO_THROW(HoldingChild(take, "the LUN backup lock"));
}

TEST(LunBkpTask, DestinationKinds)
{
    // Kinds match by exact case, so "Network" gives 0, the same as an unknown kind or no dest_type
    // line.
    const std::pair<const char *, int> cases[] = {
        {"dest_type=network\n", 1}, {"dest_type=internal\n", 2}, {"dest_type=external\n", 3},
        {"dest_type=Network\n", 0}, {"dest_type=usb\n", 0},
        {"", 0},
    };
    for (const auto &[line, kind] : cases) {
        SCOPED_TRACE(line);
        txmtest::WriteFile(kFile, std::string("[t]\nstage=1\n") + line);
        LUN_BKP_TASK task = Marked();
        // The stage line keeps the section from being empty, so the count is above 0 even in the
        // row without a dest_type.
        EXPECT_GT(TERVISCSILunBkpTaskConfigGet("t", &task), 0);
        EXPECT_EQ(task.destType, kind);
    }
}

TEST(LunBkpTask, NoTaskLeavesTheRecordUntouched)
{
    const LUN_BKP_TASK marked = Marked();
    LUN_BKP_TASK task = marked;
    txmtest::RemoveAll(kFile);
    EXPECT_EQ(TERVISCSILunBkpTaskConfigGet("nightly", &task), 0);
    txmtest::MakeDirs(kFile);  // not a regular file
    EXPECT_EQ(TERVISCSILunBkpTaskConfigGet("nightly", &task), 0);
    // The folder made above has to go before a file can take its name.
    txmtest::RemoveAll(kFile);
    txmtest::WriteFile(kFile, "[weekly]\nlunname=lun-2\n");
    EXPECT_EQ(TERVISCSILunBkpTaskConfigGet("nightly", &task), 0);
    // Covers all three cases at once: no file, a folder in its place, and a file without the
    // section. Each returns 0, so a caller must test for a result above 0 before using the record.
    EXPECT_EQ(memcmp(&task, &marked, sizeof task), 0);

    // A null name is an error, -1, unlike the 0 for a task that is not found.
    EXPECT_EQ(TERVISCSILunBkpTaskConfigGet(nullptr, &task), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

}  // namespace
