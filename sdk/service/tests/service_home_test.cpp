// Whether a path lies in a user's home, whose home it is, and whether homes
// are enabled for a kind of user.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "terv_index.h"
#include "terv_service_home.h"
#include "terv_share.h"
#include "tlibc_err.h"
#include "tlibc_szhash.h"
#include "txm_fixture.h"
#include "txm_test.h"
#include "tlibc_raii.h"

namespace {

using ResultOwner = tlibc::Slot<TERV_HOME_CHECK_RESULT, TERVServiceHomePathCheckResultFree>;

// User homes on, the homes share in /volume1 behind its link, and the
// accounts alice (home elsewhere) and carol (home in place, expired).
class HomePaths : public testing::Test {
protected:
    // Every test starts from this state: local homes on, /volume1/homes declared as the homes
    // share, and /var/services/homes linking to it. Tests that need another state overwrite single
    // pieces of it.
    void SetUp() override
    {
        // The carol lines are appended to text that the default recipe must already hold for both
        // files, and this has to happen before WriteAccountFiles puts the recipe on disk. The
        // eighth field of her shadow line is the expiry day counted from 1970, so 1 is long past
        // and her account reads as expired.
        txmtest::AccountsRecipe accounts = txmtest::DefaultAccounts();
        *accounts.files["/etc/passwd"] += "carol:x:1030:100::/var/services/homes/carol:/bin/sh\n";
        *accounts.files["/etc/shadow"] += "carol:$1$salt$hash:20000:0:99999:7::1:\n";
        txmtest::WriteAccountFiles(accounts);
        txmtest::PlaceEventTool();
        Info("userHomeEnable=\"yes\"\n");
        txmtest::WriteFile(TERV_SMB_CONF, "[global]\n\tworkgroup=WG\n[homes]\n\tpath=/volume1/homes\n");
        // The time is fixed so that a test which rewrites this file can give it a clearly
        // different one, however soon after the first write it runs.
        txmtest::SetFileTime(TERV_SMB_CONF, 1700000000);
        txmtest::MakeDirs("/volume1/homes/alice");
        HomesLink("/volume1/homes");
    }

    static void Info(const std::string &text) { txmtest::WriteFile("/etc/tervinfo.conf", text); }
    // Symlink fails if the name exists, so the old link goes first. Unlink does not remove a
    // folder, so a caller that has put a folder here must rmdir it beforehand. The ASSERT leaves
    // only this helper, and the calling test goes on.
    static void HomesLink(const char *target)
    {
        txmtest::MakeDirs("/var/services");
        unlink("/var/services/homes");
        ASSERT_EQ(symlink(target, "/var/services/homes"), 0);
    }
};

TEST_F(HomePaths, WhoseHomeAPathIsIn)
{
    // A null user skips every check on the result block, the type included, while a null home
    // skips just the home text.
    struct Case {
        const char *path;
        int mode, checkUser;
        int result;
        const char *user, *home;  // null: not compared
        int type;
    };
    // In a domain or LDAP path the last hyphen splits name from number: "a-b-7" gives user a-b. A
    // missing hyphen, an empty name, number or domain, or a folder such as "1x" is refused. Deeper
    // parts are cut off, so ".../bob-1100/x/y" reports the home ending in bob-1100, and a /volume1
    // path is reported under /var/services/homes. A result of 0 can still carry a user name, as
    // for /volume1/docs/alice/x.
    const Case cases[] = {
        {"/var/services/homes/alice/docs", 0, 0, 1, "alice", "/var/services/homes/alice", TERV_HOME_LOCAL},
        {"/volume1/homes/alice/docs", 0, 0, 1, "alice", "/var/services/homes/alice", TERV_HOME_LOCAL},
        {"/var/services/homes/@DH-CORP/12/bob-1025", 0, 0, 1, "CORP\\bob", "/var/services/homes/@DH-CORP/12/bob-1025",
         TERV_HOME_DOMAIN},
        {"/var/services/homes/@LH-LDAP/3/bob-1100/x/y", 0, 0, 1, "bob@LDAP", "/var/services/homes/@LH-LDAP/3/bob-1100",
         TERV_HOME_LDAP},
        {"/volume1/homes/@DH-CORP/12/a-b-7", 0, 0, 1, "CORP\\a-b", "/var/services/homes/@DH-CORP/12/a-b-7",
         TERV_HOME_DOMAIN},
        {"/var/services/homes/@DH-CORP/12/bob", 0, 0, 0, nullptr, nullptr, 0},
        {"/var/services/homes/@DH-CORP/12/bob-", 0, 0, 0, nullptr, nullptr, 0},
        {"/var/services/homes/@DH-CORP/12/-1025", 0, 0, 0, nullptr, nullptr, 0},
        {"/var/services/homes/@DH-CORP/1x/bob-1025", 0, 0, 0, nullptr, nullptr, 0},
        {"/var/services/homes/@DH-/12/bob-1025", 0, 0, 0, nullptr, nullptr, 0},
        {"/volumeUSB1/usbshare1/homes/alice", 0, 0, 1, "alice", "/var/services/homes/alice", TERV_HOME_LOCAL},
        {"/volume1/docs/alice/x", 0, 0, 0, "alice", nullptr, TERV_HOME_LOCAL},
        {"/var/services/web/alice", 0, 0, 0, "alice", nullptr, TERV_HOME_LOCAL},
        {"/var/services", 0, 0, 0, nullptr, nullptr, 0},
        {"/var/services/homes", 0, 0, 0, nullptr, nullptr, 0},
        // Mode 1 asks for the homes share's own path.
        {"/volume1/homes/alice/docs", 1, 0, 1, "alice", "/var/services/homes/alice", TERV_HOME_LOCAL},
        {"/var/services/homes/alice", 1, 0, 1, "alice", nullptr, TERV_HOME_LOCAL},
        {"/volume2/homes/alice/docs", 1, 0, 0, "alice", nullptr, TERV_HOME_LOCAL},
        // The user check: the account's home must be the one found.
        {"/var/services/homes/ghost/x", 0, 1, 0, "ghost", nullptr, TERV_HOME_LOCAL},
        {"/var/services/homes/alice/x", 0, 1, 0, "alice", nullptr, TERV_HOME_LOCAL},
        {"/var/services/homes/carol/x", 0, 1, 1, "carol", "/var/services/homes/carol", TERV_HOME_LOCAL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.path) + " mode " + std::to_string(c.mode) + " check " + std::to_string(c.checkUser));
        // A new owner for each case means no field can be left over from the case before, and the
        // block is freed at the end of the round.
        ResultOwner result;
        EXPECT_EQ(TERVServiceHomePathCheck(c.path, c.mode, c.checkUser, &result.p), c.result);
        // For these paths the return value is the whole expectation, so nothing behind the pointer
        // may be read.
        if (c.user == nullptr) continue;
        ASSERT_NE(result.p, nullptr);
        EXPECT_STREQ(result.p->user_name, c.user);
        if (c.home != nullptr) {
            EXPECT_STREQ(result.p->home_path, c.home);
        }
        EXPECT_EQ(result.p->home_type, c.type);
        EXPECT_EQ(result.p->mode, c.mode);
        EXPECT_EQ(result.p->check_user, c.checkUser);
        EXPECT_EQ(result.p->home_enabled, c.type == TERV_HOME_LOCAL ? 1 : 0);  // domain homes are off
        // Expiry is reported but does not change the answer: carol's row expects a result of 1
        // together with expired 1.
        EXPECT_EQ(result.p->expired, strcmp(c.user, "carol") == 0 ? 1 : 0);
        // The size counts the struct and both texts, each with its closing zero, hence the 2. For
        // alice's home that is the struct size plus 5 + 25 + 2 = 32 bytes. It also means home_path
        // must be readable text even in rows where the home is not compared.
        EXPECT_EQ(result.p->size, static_cast<int>(sizeof(TERV_HOME_CHECK_RESULT) + strlen(result.p->user_name) +
                                                   strlen(result.p->home_path) + 2));
    }
}

// Switching homes off turns the mode 1 answer to 0 but still fills the block, with home_enabled 0.
// Mode 0 keeps answering 1 for the same path, so it tells where a path lies and not whether homes
// are usable.
TEST_F(HomePaths, HomesThatAreOffOrGone)
{
    ResultOwner result;
    Info("userHomeEnable=\"no\"\n");
    EXPECT_EQ(TERVServiceHomePathCheck("/volume1/homes/alice/docs", 1, 0, &result.p), 0);
    ASSERT_NE(result.p, nullptr);
    EXPECT_EQ(result.p->home_enabled, 0);
    EXPECT_EQ(TERVServiceHomePathCheck("/volume1/homes/alice/docs", 0, 0, &result.p), 1);

    // Without a homes share nothing on a volume is a home in mode 1.
    Info("userHomeEnable=\"yes\"\n");
    // Homes were switched on again just before, so the 0 below can come only from the lost [homes]
    // section. The later file time sets this version apart from the one SetUp wrote.
    txmtest::WriteFile(TERV_SMB_CONF, "[global]\n\tworkgroup=WG\n");
    txmtest::SetFileTime(TERV_SMB_CONF, 1700000100);
    EXPECT_EQ(TERVServiceHomePathCheck("/volume1/homes/alice/docs", 1, 0, &result.p), 0);
}

TEST_F(HomePaths, RefusedArgumentsAndTheReusedResult)
{
    ResultOwner result;
    // The cast gives both list elements the type const char *; a bare nullptr would leave the
    // element type of the braced list undeducible.
    for (const char *path : {static_cast<const char *>(nullptr), "volume1/homes/alice"}) {
        // Clearing the code first keeps the second round from passing on the error left by the
        // first.
        TLIBCErrSetCode(0);
        EXPECT_EQ(TERVServiceHomePathCheck(path, 0, 0, &result.p), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    }
    EXPECT_EQ(TERVServiceHomePathCheck("/volume1/homes/alice", 0, 0, nullptr), -1);
    // More than 4100 characters exceed the Linux PATH_MAX of 4096, and the path is refused instead
    // of being cut to a shorter user name.
    EXPECT_EQ(TERVServiceHomePathCheck(("/var/services/homes/" + std::string(4100, 'a')).c_str(), 0, 0, &result.p), -1);

    // A second answer in the same block, grown for longer texts.
    ASSERT_EQ(TERVServiceHomePathCheck("/var/services/homes/al/x", 0, 0, &result.p), 1);
    // The block was last filled for "al", so 300 letters need 298 more bytes in the name and again
    // in the home. The call receives the address of the pointer and may move the block: pointers
    // into the old result must not be kept across calls.
    const std::string longName(300, 'n');
    ASSERT_EQ(TERVServiceHomePathCheck(("/var/services/homes/" + longName + "/x").c_str(), 0, 0, &result.p), 1);
    EXPECT_EQ(result.p->user_name, longName);
    EXPECT_EQ(result.p->home_path, "/var/services/homes/" + longName);

    // The hash holds a user name and nothing else, and building a result from such a partial set
    // has to fail. The checks are EXPECTs, so the hash is freed even when one of them fails.
    TLIB_SZHASH *hash = TLIBCSzHashAlloc(256);
    TLIBCSzHashSetValue(&hash, "user name", "alice");
    EXPECT_EQ(TERVServiceHomeCheckResultAlloc(&result.p, hash), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    TLIBCSzHashFree(hash);
}

TEST_F(HomePaths, HomesEnabledForAKindOfUser)
{
    struct Case {
        const char *info;
        const char *link;  // target of "/var/services/homes", null: a folder
        int type;
        int uid;  // -1: none given
        int enabled;
    };
    // With a uid the answer also depends on the account: 1030 is carol, whose home lies under the
    // homes folder, and gives 1, while 1025 and 1023 give 0 under the same settings. Domain and
    // LDAP homes each need their own key besides userHomeEnable, and the domain key does not
    // switch on LDAP. A plain folder or the @fake_home_link target counts as off.
    const Case cases[] = {
        {"userHomeEnable=\"yes\"\n", "/volume1/homes", TERV_HOME_LOCAL, -1, 1},
        {"userHomeEnable=\"yes\"\n", "/volume1/homes", TERV_HOME_LOCAL, 1030, 1},
        {"userHomeEnable=\"yes\"\n", "/volume1/homes", TERV_HOME_LOCAL, 1025, 0},
        {"userHomeEnable=\"yes\"\n", "/volume1/homes", TERV_HOME_LOCAL, 1023, 0},
        {"userHomeEnable=\"yes\"\n", "/volume1/homes", TERV_HOME_LOCAL, 0, 1},
        {"userHomeEnable=\"yes\"\n", "/volume1/homes", 4, -1, 0},
        {"userHomeEnable=\"no\"\n", "/volume1/homes", TERV_HOME_LOCAL, -1, 0},
        {"userHomeEnable=\"yes\"\n", "/volume1/@fake_home_link", TERV_HOME_LOCAL, -1, 0},
        {"userHomeEnable=\"yes\"\n", nullptr, TERV_HOME_LOCAL, -1, 0},
        {"userHomeEnable=\"yes\"\n", "/volume1/homes", TERV_HOME_DOMAIN, -1, 0},
        {"userHomeEnable=\"yes\"\nenableduserhome=\"yes\"\n", "/volume1/homes", TERV_HOME_DOMAIN, -1, 1},
        {"userHomeEnable=\"yes\"\nenableduserhome=\"yes\"\n", "/volume1/homes", TERV_HOME_LDAP, -1, 0},
        {"userHomeEnable=\"yes\"\nenableluserhome=\"yes\"\n", "/volume1/homes", TERV_HOME_LDAP, -1, 1},
    };
    for (const Case &c : cases) {
        Info(c.info);
        // Either a link or an empty folder may remain from the previous case. Each call removes
        // one kind and fails harmlessly on the other. Without the rmdir, the row after the folder
        // case could not create its link.
        unlink("/var/services/homes");
        rmdir("/var/services/homes");
        if (c.link != nullptr) {
            HomesLink(c.link);
        } else {
            txmtest::MakeDirs("/var/services/homes");
        }
        // For -1 the cast yields a huge uid, but it is never passed on, since a null pointer goes
        // in its place.
        const uid_t uid = static_cast<uid_t>(c.uid);
        EXPECT_EQ(TERVServiceUserHomeIsEnabled(c.type, c.uid >= 0 ? &uid : nullptr), c.enabled)
            << c.info << (c.link ? c.link : "(folder)") << " type " << c.type << " uid " << c.uid;
    }
}

TEST_F(HomePaths, PersonalPhotoFoldersAreQueuedForMediaIndexing)
{
    txmtest::WriteFile("/etc.defaults/tervinfo.conf", "supportphoto=\"yes\"\n");
    txmtest::WriteFile("/var/packages/Pictorium/etc/settings.conf", "runpersonalpictorium=\"yes\"\n");
    for (const char *dir : {"/var/spool", "/var/run", "/volume1/homes/alice/photo", "/volume1/homes/alice/docs"})
        txmtest::MakeDirs(dir);
    txmtest::WriteFile("/volume1/homes/alice/photo/a.jpg", "jpg");
    txmtest::WriteFile("/volume1/homes/alice/docs/a.jpg", "jpg");
    // Both calls return 0, so the return value cannot tell a queued file from a skipped one; only
    // the queue file can. The two files share name and content, which leaves the folder as the
    // sole difference.
    EXPECT_EQ(TERVIndexAdd("/volume1/homes/alice/docs/a.jpg", nullptr, TERV_INDEX_FILE_ADDED), 0);
    EXPECT_EQ(TERVIndexAdd("/volume1/homes/alice/photo/a.jpg", nullptr, TERV_INDEX_FILE_ADDED), 0);
    // A missing queue file reads as empty text, which then fails the search for the photo instead
    // of passing unnoticed.
    const std::string queue = txmtest::ReadFileOr(TERV_INDEX_QUEUE, "");
    EXPECT_NE(queue.find("/volume1/homes/alice/photo/a.jpg"), std::string::npos) << queue;
    EXPECT_EQ(queue.find("/volume1/homes/alice/docs/a.jpg"), std::string::npos) << queue;
}

}  // namespace
