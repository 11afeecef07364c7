// Who may read and write the share, user and group database files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "account_test_util.h"
#include "terv_share.h"
#include "tlibc.h"
#include "txm_fixture.h"
#include "txm_test.h"

namespace {

using accounttest::GroupDbOwner;
using accounttest::ShareDbOwner;
using accounttest::ShareOwner;
using accounttest::UserDbOwner;

std::vector<std::string> DatabaseFiles()
{
    std::vector<std::string> files{TERV_SHARE_DB_PATH};
    for (const char *s : {".name.3827", ".misc.3827", ".shadow.3827", ".smb.3827", ".uid.3827", ".appprivilege.3827"})
        files.push_back(std::string(TERV_USER_DB_BASE) + s);
    for (const char *s : {".name.3827", ".id.3827", ".desc.3827"}) files.push_back(std::string(TERV_GROUP_DB_BASE) + s);
    return files;
}

std::string Code()
{
    char text[16];
    snprintf(text, sizeof text, "0x%04X", TLIBCErrGet());
    return text;
}

// Reads a share, a user and a group through the public functions, then
// tries one write into each database.
std::string ReadThenWrite()
{
    std::string out;
    ShareOwner share;
    out += TERVShareGet("docs", &share.p) == 0 ? std::string("share ") + share.p->szPath : "share " + Code();
    TERV_USER *user = nullptr;
    out += TERVUserGet("ALICE", &user) == 0 ? ", user " + std::string(user->szName) + " " + std::to_string(user->uid)
                                             : ", user " + Code();
    TERVUserFree(user);
    GroupDbOwner groups{TERVGroupDBOpenChecked()};
    char stored[64] = "";
    out += groups.p != nullptr && TERVGroupDBCheckExists(groups.p, "STAFF", 5, stored, sizeof stored) == 1
               ? std::string(", group ") + stored
               : ", group " + Code();

    // One write into each database: its result and code.
    auto write = [&out](int rc) { out += " " + std::to_string(rc) + " " + Code(); };
    out += "; writes";
    ShareDbOwner shares;
    if (share.p != nullptr && TERVShareDBOpen(&shares.p, TERV_SHARE_DB_PATH) == 0) {
        TERV_SHARE other = *share.p;
        other.szName = const_cast<char *>("other");
        TLIBCErrSetCode(0);
        write(TERVShareDBSet(shares.p, nullptr, &other));
    }
    UserDbOwner users{TERVUserDBOpenChecked()};
    const char line[] = "eve:x:1002:100::/home/eve:/bin/sh";
    if (users.p != nullptr) {
        TLIBCErrSetCode(0);
        write(TLIBCBdbSet(users.p->pDbName, "EVE", 4, line, sizeof line));
    }
    if (groups.p != nullptr) {
        TLIBCErrSetCode(0);
        write(TLIBCBdbSet(groups.p->pDbName, "ADMINS", 7, "admins:x:101:eve", 17));
    }
    return out;
}

TEST(DatabaseAccess, RootBuildsFilesOthersReadAndCannotWrite)
{
    txmtest::WriteAccountFiles(txmtest::DefaultAccounts());
    txmtest::PlaceEventTool();
    txmtest::WriteFile(TERV_SMB_CONF, "[global]\nworkgroup = WG\n[docs]\npath = /volume1/docs\n");

    // Built as root, whatever the umask.
    const mode_t old = umask(0);
    {
        ShareOwner share;
        ASSERT_EQ(TERVShareGet("docs", &share.p), 0) << std::hex << TLIBCErrGet();
        TERV_USER *user = nullptr;
        ASSERT_EQ(TERVUserGet("alice", &user), 0) << std::hex << TLIBCErrGet();
        TERVUserFree(user);
        GroupDbOwner groups{TERVGroupDBOpenChecked()};
        ASSERT_NE(groups.p, nullptr);
    }
    umask(old);
    std::vector<std::string> before;
    for (const std::string &f : DatabaseFiles()) {
        struct stat st {};
        ASSERT_EQ(stat(f.c_str(), &st), 0) << f;
        EXPECT_EQ(st.st_mode & 07777, 0644u) << f;
        before.push_back(txmtest::ReadFile(f));
    }

    EXPECT_EQ(txmtest::RunAsUser(65534, 65534, ReadThenWrite),
              "share /volume1/docs, user alice 1001, group Staff; writes -1 0x0300 -1 0x0300 -1 0x0300");
    std::vector<std::string> after;
    for (const std::string &f : DatabaseFiles()) after.push_back(txmtest::ReadFile(f));
    EXPECT_EQ(after, before);
}

}  // namespace
