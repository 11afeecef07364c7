// The LDAP and Windows-domain services of the name service switch.
#include <gtest/gtest.h>

#include <string>

#include "terv_nsswitch.h"
#include "tlibc_err.h"
#include "txm_test.h"

namespace {

const std::string kFile = TERV_NSSWITCH_FILE;

// The leading comment holds "passwd:" on purpose: an edit that searched for the bare text would
// change that line. Every caller compares the whole file, so the comment and "rest" must come
// through untouched.
std::string Switch(const std::string &passwd, const std::string &rest = "")
{
    return "# comment passwd: x\npasswd: " + passwd + "\nshadow: " + passwd + "\ngroup: " + passwd + "\n" + rest;
}

// Order matters: "ldap" goes in before an existing "winbind" but "winbind" comes before "ldap"
// when the domain is switched on. Switching either one off removes both, so "files ldap winbind"
// ends as "files".
TEST(NsSwitch, EnablingAndDisablingEditsTheThreeDatabases)
{
    struct Case {
        int (*set)(int);
        int enable;
        std::string before, after;
    } cases[] = {
        {TERVLDAPNSSwitchSet, 1, "files winbind", "files ldap winbind"},
        {TERVLDAPNSSwitchSet, 0, "files ldap winbind", "files"},
        {TERVWinNSSwitchSet, 1, "files", "files winbind ldap"},
        {TERVWinNSSwitchSet, 0, "files winbind ldap", "files"},
        {TERVWinNSSwitchSet, 1, "files winbind", "files winbind ldap"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.before + " / " + std::to_string(c.enable));
        txmtest::WriteFile(kFile, Switch(c.before, "hosts: files dns\n"));
        ASSERT_EQ(c.set(c.enable), 0);
        EXPECT_EQ(txmtest::ReadFile(kFile), Switch(c.after, "hosts: files dns\n"));
    }
    // The system library still finds local accounts past services it lacks.
    txmtest::WriteFile(kFile, Switch("files winbind"));
    ASSERT_EQ(TERVLDAPNSSwitchSet(1), 0);
    // Asks the real C library tool, so the edited file must also be one the system can parse.
    auto r = txmtest::Run({"/usr/bin/getent", "passwd", "root"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("root:x:0:0:", 0), 0u) << r.out;
}

TEST(NsSwitch, SetChangesOnlyTheDatabasesOwnLine)
{
    // "gshadow:" holds "shadow:" but is not the shadow line.
    txmtest::WriteFile(kFile, "gshadow: files\nshadow: files\n");
    ASSERT_EQ(TERVLDAPNSSSet("shadow", "ldap", 1), 0);
    EXPECT_EQ(txmtest::ReadFile(kFile), "gshadow: files\nshadow: files ldap\n");
    // The value 2 succeeds without changing the line. The next two calls show that adding a
    // service twice leaves one entry, and that a database with no line of its own gets none.
    ASSERT_EQ(TERVLDAPNSSSet("shadow", "ldap", 2), 0);
    ASSERT_EQ(TERVLDAPNSSSet("shadow", "ldap", 1), 0);
    ASSERT_EQ(TERVLDAPNSSSet("netgroup", "ldap", 1), 0);
    EXPECT_EQ(txmtest::ReadFile(kFile), "gshadow: files\nshadow: files ldap\n");
    EXPECT_EQ(TERVLDAPNSSSet(nullptr, "ldap", 1), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

TEST(NsSwitch, AMissingFileIsCopiedFromTheDefaults)
{
    // The file must be gone for the defaults to be used; the edit is then made on the copy.
    txmtest::RemoveAll(kFile);
    txmtest::WriteFile(TERV_NSSWITCH_DEFAULTS_FILE, Switch("files"));
    ASSERT_EQ(TERVWinNSSwitchSet(1), 0);
    EXPECT_EQ(txmtest::ReadFile(kFile), Switch("files winbind ldap"));

    // With neither file there is nothing to edit, and the call fails instead of creating one.
    txmtest::RemoveAll(kFile);
    txmtest::RemoveAll(TERV_NSSWITCH_DEFAULTS_FILE);
    EXPECT_EQ(TERVWinNSSwitchSet(1), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_FILE_NOT_FOUND);
}

}  // namespace
