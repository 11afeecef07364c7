// The domain's administrator groups in Samba's settings, and waiting for another writer of them.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "terv_share.h"
#include "tlibc.h"
#include "tlibc_raii.h"
#include "txm_stand_in.h"
#include "txm_test.h"

namespace {

constexpr char kSmbConf[] = "/usr/terv/etc/smb.conf";

std::string Conf(const std::string &global)
{
    return "[global]\n" + global + "[homes]\n\tbrowseable=no\n";
}

TEST(DomainAdminGroups, AdminUsersFollowTheDomainMembership)
{
    // The value's bound of 1030 bytes holds a workgroup of 495.
    const std::string atBound(495, 'W');
    const std::string overBound(496, 'W');
    struct Case {
        const char *what;
        std::string global;
        bool winbind;
        int rc;
        const char *adminUsers;  // when written
        int code;                // when refused
    };
    const Case cases[] = {
        {"not in a domain", "\tsecurity=user\n\tworkgroup=W\n\tadmin users=@W\\old\n", false, 0, "", 0},
        {"ads without winbind", "\tsecurity=ads\n\tworkgroup=W\n\trealm=W.CORP\n", false, 0,
         "@\"W\\Enterprise Admins\",@\"W\\Domain Admins\"", 0},
        // The domain's SID cannot be had: the same names.
        {"domain with winbind", "\tsecurity=domain\n\tworkgroup=W\n", true, 0,
         "@\"W\\Enterprise Admins\",@\"W\\Domain Admins\"", 0},
        {"no security", "\tworkgroup=W\n", false, -1, nullptr, 0},
        {"no workgroup", "\tsecurity=ads\n", false, -1, nullptr, 0},
        {"workgroup at the bound", "\tsecurity=ads\n\tworkgroup=" + atBound + "\n", false, 0, nullptr, 0},
        {"workgroup one over", "\tsecurity=ads\n\tworkgroup=" + overBound + "\n", false, -1, nullptr, 0x0100},
        // A quote would end the item early.
        {"workgroup with a quote", "\tsecurity=ads\n\tworkgroup=W\"X\n", false, -1, nullptr, 0x0D00},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = Conf(c.global);
        txmtest::WriteFile(kSmbConf, before);
        if (c.winbind) {
            txmtest::WriteFile("/var/run/winbindd.pid", "1\n");
        } else {
            unlink("/var/run/winbindd.pid");
        }
        ASSERT_EQ(TERVGroupAddDomainAdminGrp(), c.rc);
        if (c.rc != 0) {
            EXPECT_EQ(txmtest::ReadFile(kSmbConf), before);
            if (c.code != 0) {
                EXPECT_EQ(TLIBCErrGet(), c.code);
            }
            continue;
        }
        const std::string adminUsers = c.adminUsers != nullptr
                                           ? c.adminUsers
                                           : "@\"" + atBound + "\\Enterprise Admins\",@\"" + atBound + "\\Domain Admins\"";
        char value[2048] = "(absent)";
        ASSERT_EQ(TLIBCFileGetSectionValue(kSmbConf, "global", "admin users", value, sizeof(value)), 0);
        EXPECT_EQ(value, adminUsers);
        EXPECT_NE(txmtest::ReadFile(kSmbConf).find("\tadmin users=" + adminUsers + "\n"), std::string::npos);
        EXPECT_NE(txmtest::ReadFile(kSmbConf).find("[homes]\n\tbrowseable=no\n"), std::string::npos);
    }
}

// The items of "admin users" as testparm prints them: blank-separated, an
// item with a blank in double quotes.
std::vector<std::string> ParmAdminUsers()
{
    for (const char *dir : {"/var/lib/samba", "/var/cache/samba", "/run/samba"}) txmtest::MakeDirs(dir);
    const txmtest::RunResult parm = txmtest::Run({"/usr/bin/testparm", "-s", kSmbConf});
    EXPECT_EQ(parm.status, 0) << parm.err;
    EXPECT_NE(parm.out.find("[homes]"), std::string::npos) << parm.out;
    const std::string key = "\tadmin users = ";
    std::vector<std::string> items;
    for (const std::string &line : txmtest::Lines(parm.out)) {
        if (line.rfind(key, 0) != 0) continue;
        std::string item;
        bool quoted = false;
        for (char ch : line.substr(key.size()) + " ") {
            if (ch == '"') {
                quoted = !quoted;
            } else if (ch == ' ' && !quoted) {
                if (!item.empty()) items.push_back(item);
                item.clear();
            } else {
                item += ch;
            }
        }
    }
    return items;
}

// A group name the domain answers, or the usual names under the workgroup,
// go into "admin users" each as one item that Samba reads whole, blanks and
// backslash included, also after [global] was read and written again; a
// name holding the "," or the quote that would end it early, and so name
// more groups, is left out.
TEST(DomainAdminGroups, EachGroupIsOneItemForSamba)
{
    using Items = std::vector<std::string>;
    const std::string wbinfo = "/usr/terv/bin/wbinfo";
    struct Case {
        bool winbind;
        std::string admins, enterprise;
        Items items;
    } cases[] = {
        {true, "CORP\\Domain Admins", "CORP\\Enterprise Admins", {"@CORP\\Domain Admins", "@CORP\\Enterprise Admins"}},
        {true, "CORP\\Domain Admins", "X,@users,Y", {"@CORP\\Domain Admins"}},
        {true, "CORP\\Domain Admins", "X\" @users \"Y", {"@CORP\\Domain Admins"}},
        {true, "CORP\\Do;main #Admins", "CORP\\[Ent] = Admins", {"@CORP\\Do;main #Admins", "@CORP\\[Ent] = Admins"}},
        {true, "X,@users", "Y\"@users", {"@CORP\\Enterprise Admins", "@CORP\\Domain Admins"}},
        {false, "", "", {"@CORP\\Enterprise Admins", "@CORP\\Domain Admins"}},
    };
    txmtest::PlaceStandIn(wbinfo);
    txmtest::WriteFile("/etc/tervinfo.conf", "runsamba=\"yes\"\n");
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.items));
        if (c.winbind) {
            txmtest::WriteFile("/var/run/winbindd.pid", "1\n");
        } else {
            unlink("/var/run/winbindd.pid");
        }
        txmtest::ClearStandInAnswers();
        txmtest::AnswerStandIn(wbinfo, {"-D"}, {{.out = "SID : S-1-5-21-7\n"}});
        txmtest::AnswerStandIn(wbinfo, {"-s", "S-1-5-21-7-512"}, {{.out = c.admins + " 2\n"}});
        txmtest::AnswerStandIn(wbinfo, {"-s", "S-1-5-21-7-519"}, {{.out = c.enterprise + " 2\n"}});
        txmtest::WriteFile(kSmbConf, Conf("\tsecurity=ads\n\tworkgroup=CORP\n\trealm=CORP.EXAMPLE.COM\n"));
        ASSERT_EQ(TERVGroupAddDomainAdminGrp(), 0);
        EXPECT_EQ(ParmAdminUsers(), c.items);

        // Another writer of [global] reads and writes the section again.
        tlibc::SzHash global(TLIBCSzHashAlloc(1024));
        ASSERT_GT(TLIBCFileGetSection(kSmbConf, "global", &global.p), 0);
        ASSERT_GE(TLIBCSzHashSetValue(&global.p, "server string", "NAS"), 0);
        ASSERT_EQ(TLIBCFileSetSection(kSmbConf, "global", nullptr, global.p, "\t%s=%s\n"), 1);
        EXPECT_EQ(ParmAdminUsers(), c.items);
    }
}

TEST(DomainAdminGroups, WaitsForAnotherWriterOfTheSambaSettings)
{
    const std::string before = Conf("\tsecurity=ads\n\tworkgroup=W\n");
    txmtest::WriteFile(kSmbConf, before);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        const char ok = TLIBCFileLock(TLIBC_LOCK_SMB | TLIBC_LOCK_EXCLUSIVE_NB, 0) == 0 ? '1' : '0';
        if (write(ready[1], &ok, 1) != 1) _exit(1);
        pause();
        _exit(0);
    }
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, '1');
    const int rc = TERVGroupAddDomainAdminGrp();
    const int code = TLIBCErrGet();
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(code, 0x0400);
    EXPECT_EQ(txmtest::ReadFile(kSmbConf), before);

    // Once it is free again the section is written.
    ASSERT_EQ(TERVGroupAddDomainAdminGrp(), 0);
    EXPECT_NE(txmtest::ReadFile(kSmbConf), before);
}

}  // namespace
