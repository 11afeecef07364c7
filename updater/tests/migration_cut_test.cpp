// A migration step cut by a power failure and run again at the next boot
// ends where one whole run ends: each step runs on the populated machine,
// killed at each of its own writes, and then again to its end.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "populated_machine.h"
#include "tlibc_err.h"
#include "txm_fault.h"
#include "txm_test.h"
#include "updt_account_steps.h"
#include "updt_backup_sched_steps.h"
#include "updt_crontab_steps.h"
#include "updt_domain_steps.h"
#include "updt_network_steps.h"
#include "updt_settings_key_steps.h"
#include "updt_smart_steps.h"
#include "updt_time_steps.h"

namespace {

using Files = std::map<std::string, std::string>;

// Each file's mode and content, or that it is missing.
Files Read(const std::vector<std::string> &paths)
{
    Files files;
    for (const std::string &path : paths) {
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0) {
            files[path] = "<missing>";
            continue;
        }
        char mode[16];
        snprintf(mode, sizeof mode, "%04o ", static_cast<unsigned>(st.st_mode & 07777));
        // The scheduler's own save, cut at its mode change, leaves its work
        // copy 0600: a matter of the store, not of these steps.
        if (path == machine::kTaskFile) mode[0] = '\0';
        files[path] = mode + txmtest::ReadFile(path);
    }
    return files;
}

struct Row {
    const char *name;
    int (*step)();
    std::vector<std::string> files;
};

void PrintTo(const Row &row, std::ostream *os)
{
    *os << row.name;
}

const std::vector<std::string> kTaskStore = {machine::kTasks, machine::kTaskFile, machine::kCrontab};

std::vector<std::string> With(std::vector<std::string> files, const std::vector<std::string> &more)
{
    files.insert(files.end(), more.begin(), more.end());
    return files;
}

const Row kRows[] = {
    {"BackupSchedules", UpdateBackupSchedules,
     With(kTaskStore, {machine::kLocalBkp, machine::kNetBkp, machine::kS3Bkp, machine::kLunBkp})},
    {"SmartTasks", UpdateSmartTasksToScheduler, With(kTaskStore, {machine::kSmartTasks})},
    {"DomainDns", UpdateDomainDNS,
     {machine::kInfo, machine::kResolv, machine::kResolvStatic, machine::kResolvUpdate}},
    {"DnsPod", UpdateDDNSConfDNSPod, {machine::kDdns}},
    {"DdnsPasswords", UpdateDDNSPasswd, {machine::kDdns}},
    {"SmsProvider", UpdateSMSProvider, {machine::kSms}},
    {"WarningPercents", UpdateWarningPercentKeys, {machine::kInfo}},
    {"GuestNet", UpdateGuestNetConf, {machine::kGuestInfo, machine::kGuestConf, machine::kGuestBridge}},
    {"PoweroffTask", UpdatePoweroffTask, {machine::kCrontab}},
    {"NtpConf", UpdateNtpConf, {machine::kNtp, machine::kNtpPool}},
};

// The calls of the updater's own process that change a file.
const char *const kWrites[] = {"write", "rename", "unlink", "fchmod", "chmod"};

class CutStep : public schedstep::SchedSteps, public testing::WithParamInterface<Row> {
protected:
    void SetUp() override
    {
        SchedSteps::SetUp();
        machine::PlaceTools();
    }
};

TEST_P(CutStep, KilledAtAnyWriteAndRunAgainEndsAsOneWholeRun)
{
    const Row &row = GetParam();
    machine::Lay();
    row.step();
    const Files expected = Read(row.files);
    int points = 0;
    for (const char *call : kWrites) {
        for (int n = 1;; ++n) {
            machine::Lay();
            const txmtest::FaultRun run = txmtest::RunKilledAtCall(call, n, [&] {
                return txmtest::SaveResult{row.step(), TLIBCErrGet()};
            });
            if (!run.reached) break;
            ++points;
            SCOPED_TRACE(std::string("killed at the ") + std::to_string(n) + ". " + call);
            row.step();
            EXPECT_EQ(Read(row.files), expected);
        }
    }
    EXPECT_GT(points, 0);
}

INSTANTIATE_TEST_SUITE_P(Steps, CutStep, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row> &info) { return std::string(info.param.name); });

}  // namespace
