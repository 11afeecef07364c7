// A page of the user database that cannot be read is no missing user: the
// valid-user lists fail with the read's code, and the share and group
// builds fail with it and keep the databases they would replace.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "account_test_util.h"
#include "terv_share.h"
#include "tlibc_err.h"
#include "txm_fault.h"
#include "txm_test.h"

namespace {

const txmtest::FaultCall kBadPage{"pread64,read", "EIO", TERV_USER_DB_BASE ".name.3827"};

const char *const kGroupFiles[] = {".name.3827", ".id.3827", ".desc.3827"};

// A build's dump less its source's stamp, which holds the times of the read
// that filled it and so differs from build to build.
std::string Members(const std::string &dump)
{
    const std::string key = " #TERV@SOURCE@STAMP\\00\n";
    const size_t at = dump.find(key);
    if (at == std::string::npos) return dump;
    const size_t value = dump.find('\n', at + key.size());
    return dump.substr(0, at) + (value == std::string::npos ? "" : dump.substr(value + 1));
}

class AccountReads : public accounttest::AccountFilesTest {
protected:
    void SetUp() override
    {
        AccountFilesTest::SetUp();
        accounttest::Account("/etc/group", "root:x:0:\nStaff:x:100:nobody,ghost,ALICE,root\nusers:x:101:\n");
        txmtest::MakeDirs("/usr/terv/etc");
        accounttest::UserDbOwner users{TERVUserDBOpenChecked()};
        ASSERT_NE(users.p, nullptr);
    }

    // Runs the save with every read of the user names failing from the n-th
    // on, as a page that stays unreadable, n = 1, 2, ... while it reads them;
    // `judge` sees every run. A run that fails does so in the database's
    // open with the open's code or after it (the lookups) with the read's,
    // and some runs fail after the open; reads that fail only after the last
    // lookup (the close's) fail nothing.
    static void SweepBadPages(const std::function<void()> &prepare, const txmtest::Save &save,
                              const std::function<void(const txmtest::FaultRun &)> &judge)
    {
        int afterOpen = 0;
        for (int n = 1;; ++n) {
            SCOPED_TRACE("the reads of the user names fail from the " + std::to_string(n) + ". on");
            prepare();
            const txmtest::FaultRun run = txmtest::RunFailingCallsFrom(kBadPage, n, save);
            if (!run.reached) break;
            ASSERT_EQ(run.signal, 0);
            if (run.saved.result != 0) {
                EXPECT_TRUE(run.saved.code == TLIBC_ERR_IO || run.saved.code == TLIBC_ERR_OPEN_FAILED)
                    << std::hex << run.saved.code;
                if (run.saved.code == TLIBC_ERR_IO) ++afterOpen;
            }
            judge(run);
        }
        EXPECT_GT(afterOpen, 0) << "no read after the open failed";
    }
};

TEST_F(AccountReads, AValidUserListFailsRatherThanLoseAMember)
{
    // 0 only for the whole list; a short one is 1.
    auto list = [] {
        const char *names[] = {"ALICE", "ghost", "root", nullptr};
        char *out = nullptr;
        size_t cb = 0;
        TLIBCErrSetCode(0);
        int rc = TERVUserGetValidUserList(names, &out, &cb);
        if (rc == 0 && std::string(out) != "alice,root") rc = 1;
        free(out);
        return txmtest::SaveResult{rc, TLIBCErrGet()};
    };
    ASSERT_EQ(list().result, 0);
    SweepBadPages([] {}, list, [](const txmtest::FaultRun &run) { EXPECT_NE(run.saved.result, 1); });
}

TEST_F(AccountReads, TheShareBuildFailsAndKeepsTheOldDatabase)
{
    const std::string before = "[docs]\npath = /volume1/docs\nwrite list = alice\n";
    const std::string conf = before + "[team]\npath = /volume1/team\nwrite list = alice,root\nread list = @Staff\n";
    auto build = [] {
        TLIBCErrSetCode(0);
        return txmtest::SaveResult{TERVShareDBRebuild(), TLIBCErrGet()};
    };
    // The build records the file's time: the same one for every build.
    auto write = [](const std::string &text) {
        txmtest::WriteFile(TERV_SMB_CONF, text);
        txmtest::SetFileTime(TERV_SMB_CONF, 1700000000);
    };
    write(conf);
    ASSERT_EQ(build().result, 0);
    const std::string whole = accounttest::Dump(TERV_SHARE_DB_PATH);
    write(before);
    ASSERT_EQ(build().result, 0);
    const std::string old = txmtest::ReadFile(TERV_SHARE_DB_PATH);
    write(conf);

    SweepBadPages([&] { txmtest::WriteFile(TERV_SHARE_DB_PATH, old); }, build, [&](const txmtest::FaultRun &run) {
        if (run.saved.result == 0) {
            EXPECT_EQ(Members(accounttest::Dump(TERV_SHARE_DB_PATH)), Members(whole)) << "a member left out";
        } else {
            EXPECT_EQ(txmtest::ReadFile(TERV_SHARE_DB_PATH), old);
        }
        EXPECT_EQ(txmtest::ReadFile(TERV_SMB_CONF), conf);
    });
}

TEST_F(AccountReads, TheGroupBuildFailsAndKeepsTheOldDatabase)
{
    auto build = [] {
        TLIBCErrSetCode(0);
        return txmtest::SaveResult{TERVGroupDBRebuild(), TLIBCErrGet()};
    };
    // The build records the file's time: the same one for every build.
    auto groups = [](const std::string &text) {
        accounttest::Account("/etc/group", text);
        txmtest::SetFileTime("/etc/group", 1700000000);
    };
    const std::string members = "root:x:0:\nStaff:x:100:nobody,ghost,ALICE,root\nusers:x:101:\n";
    groups(members);
    ASSERT_EQ(build().result, 0);
    const std::string whole = accounttest::Dump(std::string(TERV_GROUP_DB_BASE) + kGroupFiles[0]);
    groups("root:x:0:\nStaff:x:100:\nusers:x:101:\n");
    ASSERT_EQ(build().result, 0);
    const std::vector<std::string> old = accounttest::Contents(TERV_GROUP_DB_BASE, kGroupFiles);
    groups(members);

    auto lay = [&] {
        txmtest::RunShell("rm -rf " TERV_GROUP_DB_BASE ".tmp*");
        for (size_t i = 0; i < old.size(); ++i)
            txmtest::WriteFile(std::string(TERV_GROUP_DB_BASE) + kGroupFiles[i], old[i]);
    };
    SweepBadPages(lay, build, [&](const txmtest::FaultRun &run) {
        if (run.saved.result == 0) {
            EXPECT_EQ(Members(accounttest::Dump(std::string(TERV_GROUP_DB_BASE) + kGroupFiles[0])), Members(whole))
                << "a member left out";
        } else {
            EXPECT_EQ(accounttest::Contents(TERV_GROUP_DB_BASE, kGroupFiles), old);
        }
    });
}

}  // namespace
