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

struct DbFile {
    std::string path;
    mode_t mode;
};

// The files that hold password hashes are root's only.
std::vector<DbFile> DatabaseFiles()
{
    std::vector<DbFile> files{{TERV_SHARE_DB_PATH, 0644}};
    for (const char *s : {".name.3827", ".misc.3827", ".uid.3827", ".appprivilege.3827", ".aging.3827"})
        files.push_back({std::string(TERV_USER_DB_BASE) + s, 0644});
    for (const char *s : {".shadow.3827", ".smb.3827"}) files.push_back({std::string(TERV_USER_DB_BASE) + s, 0600});
    for (const char *s : {".name.3827", ".id.3827", ".desc.3827"})
        files.push_back({std::string(TERV_GROUP_DB_BASE) + s, 0644});
    return files;
}

std::string Code()
{
    char text[16];
    snprintf(text, sizeof text, "0x%04X", TLIBCErrGet());
    return text;
}

// Reads a share, a user, its expiry and Samba hashes and a group through
// the public functions.
std::string Reads()
{
    std::string out;
    ShareOwner share;
    out += TERVShareGet("docs", &share.p) == 0 ? std::string("share ") + share.p->szPath : "share " + Code();
    TERV_USER *user = nullptr;
    out += TERVUserGet("ALICE", &user) == 0
               ? ", user " + std::string(user->szName) + " " + std::to_string(user->uid) + " hash '" +
                     user->szPasswd + "' expires " + std::to_string(user->expireDays) + " fixed " +
                     std::to_string(user->blNoPasswdChange)
               : ", user " + Code();
    TERVUserFree(user);
    out += ", expired " + std::to_string(TERVUserCheckExpiredByName("alice"));
    char lm[33] = "";
    char nt[33] = "";
    out += TERVUserSmbHashGet("alice", lm, sizeof lm, nt, sizeof nt) == 0 ? std::string(", hashes ") + lm + " " + nt
                                                                          : ", hashes " + Code();
    GroupDbOwner groups{TERVGroupDBOpenChecked()};
    char stored[64] = "";
    out += groups.p != nullptr && TERVGroupDBCheckExists(groups.p, "STAFF", 5, stored, sizeof stored) == 1
               ? std::string(", group ") + stored
               : ", group " + Code();
    return out;
}

// The reads, then one write into each database.
std::string ReadThenWrite()
{
    std::string out = Reads();
    auto write = [&out](int rc) { out += " " + std::to_string(rc) + " " + Code(); };
    out += "; writes";
    ShareOwner share;
    TERVShareGet("docs", &share.p);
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
    GroupDbOwner groups{TERVGroupDBOpenChecked()};
    if (groups.p != nullptr) {
        TLIBCErrSetCode(0);
        write(TLIBCBdbSet(groups.p->pDbName, "ADMINS", 7, "admins:x:101:eve", 17));
    }
    return out;
}

TEST(DatabaseAccess, RootBuildsFilesOthersReadAndCannotWrite)
{
    txmtest::AccountsRecipe accounts = txmtest::DefaultAccounts();
    // Expired on day 1: a reader without the shadow file must still see it.
    accounts.files["/etc/shadow"] = "root:*:20000:0:99999:7:::\nalice:$1$salt$hash:20000:0:99999:7::1:\n";
    txmtest::WriteAccountFiles(accounts);
    txmtest::PlaceEventTool();
    txmtest::WriteFile(TERV_SMB_CONF, "[global]\nworkgroup = WG\n[docs]\npath = /volume1/docs\n");
    // Built an hour after the sources' change: the readers find it current.
    const txmtest::FixedClock clock(accounttest::SourcesChanged() + 3600);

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
    for (const DbFile &f : DatabaseFiles()) {
        struct stat st {};
        ASSERT_EQ(stat(f.path.c_str(), &st), 0) << f.path;
        EXPECT_EQ(st.st_mode & 07777, f.mode) << f.path;
        EXPECT_EQ(st.st_uid, 0u) << f.path;
        before.push_back(txmtest::ReadFile(f.path));
    }

    // Root reads the hashes; another user gets the record without them, the
    // same expiry, and no Samba hashes.
    EXPECT_EQ(Reads(), "share /volume1/docs, user alice 1001 hash '$1$salt$hash' expires 1 fixed 0, expired 1, "
                       "hashes AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB, group Staff");
    // The files the other user cannot open are neither missing nor stale.
    txmtest::SyslogClear();
    EXPECT_EQ(txmtest::RunAsUser(65534, 65534, ReadThenWrite),
              "share /volume1/docs, user alice 1001 hash '' expires 1 fixed 0, expired 1, hashes 0x0300, group Staff; "
              "writes -1 0x0300 -1 0x0300 -1 0x0300");
    EXPECT_FALSE(txmtest::SyslogContains("rebuild") || txmtest::SyslogContains("Rebuild"))
        << testing::PrintToString(txmtest::SyslogMessages());
    std::vector<std::string> after;
    for (const DbFile &f : DatabaseFiles()) after.push_back(txmtest::ReadFile(f.path));
    EXPECT_EQ(after, before);
}

}  // namespace
