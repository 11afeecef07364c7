// Creating, changing and deleting shares, and the recycle-bin settings.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>


#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "account_test_util.h"
#include "terv_copy.h"
#include "terv_share.h"
#include "terv_share_recycle.h"
#include "terv_share_set.h"
#include "tlibc_err.h"
#include "tlibc_file_key_value.h"
#include "tlibc_mresult.h"
#include "txm_clock.h"
#include "txm_fault.h"
#include "txm_internal_volumes.h"
#include "txm_lock_holder.h"
#include "txm_stand_in.h"
#include "txm_test.h"
#include "tlibc_raii.h"

namespace {

using accounttest::ShareOwner;

constexpr const char *kSetHook = "/usr/libexec/share_set/record";
constexpr const char *kDeleteHook = "/usr/libexec/share_delete/record";

// Several tests lean on details here: "docs" is the one section that is not writeable and the one
// with a recycle bin line, and the sections stand in the order global, a, b, docs. Deleting "a"
// and "b" must therefore leave exactly "[global]" followed by "[docs]".
constexpr const char *kConf =
    "[global]\n\tworkgroup=WG\n"
    "[a]\n\tpath=/volume1/a\n\tguest ok=yes\n\twriteable=yes\n"
    "[b]\n\tpath=/volume1/b\n\tguest ok=yes\n\twriteable=yes\n"
    "[docs]\n\tpath=/volume1/docs\n\tguest ok=yes\n\twriteable=no\n\tenable recycle bin=no\n";

using MResultOwner = tlibc::Slot<TLIB_MRESULT, TLIBCMResultFree>;

// A machine with internal disks, three shares and recording hooks.
class Shares : public accounttest::AccountFilesTest {
protected:
    // The base class prepares its files first, then this adds the configuration, the share folders
    // and the hooks. Derived fixtures call this before adding their volumes, so they can overwrite
    // smb.conf or declare "/volume1" afterwards.
    void SetUp() override
    {
        AccountFilesTest::SetUp();
        txmtest::WriteFile("/etc.defaults/tervinfo.conf", "maxdisks=\"4\"\n");
        txmtest::WriteFile(TLIBC_INFO_FILE, "");
        txmtest::WriteFile(TERV_SMB_CONF, kConf);
        txmtest::SetFileTime(TERV_SMB_CONF, 1700000000);
        for (const char *dir : {"/volume1/a", "/volume1/b", "/volume1/docs"}) txmtest::MakeDirs(dir);
        // This file is the witness for folder contents: it must survive a delete without clean
        // data and arrive unchanged when the share moves to another volume.
        txmtest::WriteFile("/volume1/a/keep.txt", "kept");
        for (const char *hook : {kSetHook, kDeleteHook}) {
            txmtest::PlaceStandIn(hook);
            txmtest::AnswerStandIn(hook, {"--sdk-mod-ver"}, {{.out = "2.0\n"}});
        }
        // Calls made while the fixture was built must not count, since tests check the exact
        // number of hook runs.
        txmtest::ClearStandInCalls();
    }

    // The hook runs of a script, without its version questions.
    static std::vector<txmtest::StandInCall> HookRuns(const char *hook)
    {
        std::vector<txmtest::StandInCall> runs;
        // The whole argument list is compared, so a run is dropped when the version question is
        // its sole argument. "--pre" and "--post" runs stay in the order they were recorded.
        for (auto &c : txmtest::StandInCalls(hook)) {
            if (c.args != std::vector<std::string>{"--sdk-mod-ver"}) runs.push_back(c);
        }
        return runs;
    }

    static std::string Info(const char *key)
    {
        // A result of zero or less is turned into "(absent)", so a missing key can be told from a
        // key that is present with an empty value, which tests expect as an empty string.
        char value[512] = {};
        return TLIBCFileGetKeyValue(TLIBC_INFO_FILE, key, value, sizeof(value), 0) > 0 ? value : "(absent)";
    }

    static uint32_t FlagsOf(const char *name)
    {
        ShareOwner share;
        // A failed lookup is recorded as a test failure here and then yields 0. A caller that
        // expects a bit to be clear therefore cannot pass by accident on a share that was not
        // found.
        EXPECT_EQ(TERVShareGet(name, &share.p), 0) << name;
        return share.p != nullptr ? share.p->flags : 0;
    }
};

TEST_F(Shares, SetRefusesAMissingRecordAndNamesThatBreakTheRule)
{
    // A null record is a bad parameter, a different error from the one for a record whose name is
    // unacceptable.
    EXPECT_EQ(TERVShareSet(nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    // One sample for each kind of refusal: empty, leading space, leading dash, slash, semicolon,
    // and a name of 34 characters.
    for (const char *name : {"", " lead", "-dash", "a/b", "semi;colon", "x123456789012345678901234567890123"}) {
        TERV_SHARE share{};
        share.szName = const_cast<char *>(name);
        share.szPath = const_cast<char *>("/volume1/x");
        // Null asks for a new share and "docs" for a change of an existing one, so the name rule
        // is checked on both paths through the setter.
        for (const char *old : {static_cast<const char *>(nullptr), "docs"}) {
            // Without the reset, the error left by the previous round would satisfy the check
            // below even if this call set none.
            TLIBCErrSetCode(0);
            EXPECT_EQ(TERVShareSet(old, &share, nullptr), -1) << name;
            EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_SHARE_NAME) << name;
        }
    }
    // Bad names are refused before the "--pre" run, unlike a name that is already taken, for which
    // both hook runs take place.
    EXPECT_TRUE(HookRuns(kSetHook).empty());
}

TEST_F(Shares, DeleteReportsEachNameAndShowsEveryItemToTheHooks)
{
    // The anonymous FTP root names "a", the first share deleted below, so this delete has to touch
    // these two keys as well.
    txmtest::WriteFile(TLIBC_INFO_FILE, "ftpanonymousroot=\"a\"\nftpanonymouschroot=\"yes\"\n");
    const char *names[] = {"a", "ghost", "b"};
    MResultOwner result(TLIBCMResultAlloc());
    // The call as a whole returns 0 although "ghost" fails. The outcome of a single name has to be
    // read from coreErrors, which keeps the order of the names passed in.
    ASSERT_EQ(TERVShareDelete(names, 3, 0, &result.p), 0) << std::hex << TLIBCErrGet();
    ASSERT_EQ(result.p->nItems, 3u);
    EXPECT_EQ(result.p->coreErrors[0], 0);
    EXPECT_EQ(result.p->coreErrors[1], TLIBC_ERR_SHARE_NOT_FOUND);
    EXPECT_EQ(result.p->coreErrors[2], 0);

    const auto runs = HookRuns(kDeleteHook);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].args, std::vector<std::string>{"--pre"});
    EXPECT_EQ(runs[1].args, std::vector<std::string>{"--post"});
    // State at the "--pre" run, before anything is deleted. Items count from 1, and the unknown
    // "ghost" keeps its place as item 2 with an empty path. Its code 0x1400 is already final,
    // while "a" goes from 0x2A00 here to 0x0000 in the "--post" run.
    const std::map<std::string, std::string> pre{
        {"NITEMS", "3"},          {"CLEAN_DATA", "0"},          {"RESULT", "0"},
        {"SHARE_NAME_1", "a"},    {"SHARE_PATH_1", "/volume1/a"}, {"SHARE_STATUS_1", "normal"},
        {"SHARE_OP_RESULT_1", "0x2A00"}, {"SHARE_NAME_2", "ghost"}, {"SHARE_PATH_2", ""},
        {"SHARE_OP_RESULT_2", "0x1400"}, {"SHARE_NAME_3", "b"},    {"SHARE_OP_RESULT_3", "0x2A00"},
    };
    for (const auto &[name, value] : pre) {
        // Presence is checked apart from the value because SHARE_PATH_2 is expected to be set and
        // empty, which a comparison of values alone might not tell from a variable that is
        // missing.
        EXPECT_TRUE(runs[0].HasEnv(name)) << name;
        EXPECT_EQ(runs[0].Env(name), value) << name;
    }
    EXPECT_EQ(runs[1].Env("SHARE_OP_RESULT_1"), "0x0000");
    EXPECT_EQ(runs[1].Env("SHARE_OP_RESULT_2"), "0x1400");
    EXPECT_EQ(runs[1].Env("RESULT"), "0");

    // Without clean data the folders and their files stay; the sections go.
    EXPECT_EQ(txmtest::ReadFile("/volume1/a/keep.txt"), "kept");
    EXPECT_TRUE(tlibc::ExistsNoFollow("/volume1/b"));
    // The grep keeps the lines with a bracket in file order, so this also shows that the remaining
    // sections were not reordered.
    EXPECT_EQ(txmtest::GrepCaseless(txmtest::ReadFile(TERV_SMB_CONF), "["), "[global]\n[docs]\n");
    ShareOwner gone;
    EXPECT_EQ(TERVShareGet("a", &gone.p), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_SHARE_NOT_FOUND);
    ShareOwner kept;
    EXPECT_EQ(TERVShareGet("docs", &kept.p), 0);

    // The FTP anonymous root named the share.
    EXPECT_NE(txmtest::ReadFile(TLIBC_INFO_FILE).find("ftpanonymousroot=\"\"\n"), std::string::npos);
    // The switch was "yes" before the call; it is turned off together with the root it belonged
    // to.
    EXPECT_EQ(Info("ftpanonymouschroot"), "no");
}

TEST_F(Shares, CleanDataSetsTheFoldersAsideAndErasesThemAfterTheCall)
{
    // The staged folder's name ends in the current time, so the clock is held before the delete:
    // "a" becomes "a.1700000100", the name awaited below.
    txmtest::FixedClock clock(1700000100);
    const char *names[] = {"a", "ghost", "b"};
    MResultOwner result(TLIBCMResultAlloc());
    // The third argument, 1, asks for the data to go too. The results for each name are the same
    // as without it.
    ASSERT_EQ(TERVShareDelete(names, 3, 1, &result.p), 0) << std::hex << TLIBCErrGet();
    EXPECT_EQ(result.p->coreErrors[0], 0);
    EXPECT_EQ(result.p->coreErrors[1], TLIBC_ERR_SHARE_NOT_FOUND);
    EXPECT_EQ(result.p->coreErrors[2], 0);
    // The share's path is free as soon as the call returns, even though the erasing may still be
    // going on elsewhere.
    EXPECT_FALSE(tlibc::ExistsNoFollow("/volume1/a"));
    EXPECT_EQ(txmtest::GrepCaseless(txmtest::ReadFile(TERV_SMB_CONF), "["), "[global]\n[docs]\n");
    const auto runs = HookRuns(kDeleteHook);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].Env("CLEAN_DATA"), "1");

    // Both went into the volume's staging folder, and only from there.
    EXPECT_TRUE(tlibc::ExistsNoFollow("/volume1/@tmp"));
    EXPECT_FALSE(tlibc::ExistsNoFollow("/volume1/b"));
    // Erasing continues after the call has returned, so the test polls for both staged names to
    // disappear; checking once would depend on timing.
    EXPECT_TRUE(txmtest::WaitUntil([] {
        return !tlibc::ExistsNoFollow("/volume1/@tmp/a.1700000100") &&
               !tlibc::ExistsNoFollow("/volume1/@tmp/b.1700000100");
    }));
    EXPECT_TRUE(tlibc::ExistsNoFollow("/volume1/docs"));
}

TEST_F(Shares, DeleteOfUnknownOrEmptyNamesRunsNoHookAndFails)
{
    const char *names[] = {"ghost", "", nullptr};
    MResultOwner result(TLIBCMResultAlloc());
    // With no usable name at all the call returns -1 and skips both hooks. One good name among bad
    // ones, as in the tests above, is enough for a result of 0.
    EXPECT_EQ(TERVShareDelete(names, 3, 1, &result.p), -1);
    ASSERT_EQ(result.p->nItems, 3u);
    // A name that is well formed but unknown gets a different code from an empty or null entry,
    // and a null entry does not stop the others from being reported.
    EXPECT_EQ(result.p->coreErrors[0], TLIBC_ERR_SHARE_NOT_FOUND);
    EXPECT_EQ(result.p->coreErrors[1], TLIBC_ERR_BAD_PARAMETER);
    EXPECT_EQ(result.p->coreErrors[2], TLIBC_ERR_BAD_PARAMETER);
    EXPECT_TRUE(HookRuns(kDeleteHook).empty());

    // An empty list is a success with nothing to do. A null list with a count of 1 is a bad
    // parameter, and so is a result pointer that holds no record.
    EXPECT_EQ(TERVShareDelete(names, 0, 1, &result.p), 0);
    EXPECT_EQ(TERVShareDelete(nullptr, 1, 1, &result.p), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    TLIB_MRESULT *none = nullptr;
    EXPECT_EQ(TERVShareDelete(names, 1, 1, &none), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

TEST_F(Shares, RecycleBinOfTheHomeFoldersIsASystemKeyInAnyCaseOfTheName)
{
    struct Case {
        const char *name;
        int on;
        const char *value;
    };
    // Only 1 is expected to store "yes"; 0 and also 2 give "no". The three spellings all reach the
    // one system key, and smb.conf needs no section for the home folders.
    for (const Case &c : {Case{"HOME", 1, "yes"}, Case{"home", 0, "no"}, Case{"Home", 2, "no"}}) {
        EXPECT_EQ(TERVShareRecycleStatusSet(c.name, c.on), 0) << c.name;
        EXPECT_EQ(Info("enable_homeshare_recyclebin"), c.value) << c.name;
    }
    // The admin-only wish for the home folders reports success but stores nothing: the file still
    // holds the single key written by the loop above.
    EXPECT_EQ(TERVShareRecycleAdminOnlySet("HOME", 1), 0);
    EXPECT_EQ(txmtest::ReadFile(TLIBC_INFO_FILE), "enable_homeshare_recyclebin=\"no\"\n");

    // Both setters have the same signature, so one loop can check that each refuses a null name
    // with the same error.
    for (auto set : {TERVShareRecycleStatusSet, TERVShareRecycleAdminOnlySet}) {
        TLIBCErrSetCode(0);
        EXPECT_EQ(set(nullptr, 1), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    }
    EXPECT_TRUE(txmtest::SyslogContains("Invaild Argument (((void *)0) != szShare)"));
}

TEST_F(Shares, AdminOnlyWishThatHoldsAlreadyWritesNothing)
{
    // The snapshot is taken before the call and compared after it, so a rewrite can be noticed
    // even where the flags come out the same.
    const auto before = txmtest::SnapshotTree({TERV_SMB_CONF});
    // This precondition makes the test meaningful: were the bit set in the configuration, asking
    // for 0 would be a real change and would have to write.
    ASSERT_EQ(FlagsOf("docs") & SHARE_RECYCLE_ADMIN_ONLY, 0u);
    EXPECT_EQ(TERVShareRecycleAdminOnlySet("docs", 0), 0);
    EXPECT_EQ(txmtest::SnapshotTree({TERV_SMB_CONF}), before);
    EXPECT_TRUE(HookRuns(kSetHook).empty());
    // An unknown share is an error rather than a wish that holds already.
    EXPECT_EQ(TERVShareRecycleAdminOnlySet("ghost", 1), -1);
}

TEST_F(Shares, UpgradeWithoutTheOldSwitchOnOnlyRemovesTheKey)
{
    // "no" in either case and an empty value all count as off. The other key, "a", must come
    // through untouched.
    for (const char *old : {"no", "NO", ""}) {
        txmtest::WriteFile(TLIBC_INFO_FILE, std::string("a=\"1\"\ncifs_recycle_bin_enabled=\"") + old + "\"\n");
        EXPECT_EQ(TERVShareRecycleBinUpgrade(), 0) << old;
        EXPECT_EQ(txmtest::ReadFile(TLIBC_INFO_FILE), "a=\"1\"\n") << old;
    }
    // The loop has left no old key behind, so this run has nothing to upgrade. It must still
    // succeed, and it must not create the home folders' key.
    EXPECT_EQ(TERVShareRecycleBinUpgrade(), 0);
    EXPECT_EQ(Info("enable_homeshare_recyclebin"), "(absent)");
    EXPECT_TRUE(HookRuns(kSetHook).empty());
}

TEST_F(Shares, FailedUpgradeKeepsTheOldSwitchForTheNextRun)
{
    txmtest::WriteFile(TLIBC_INFO_FILE, "cifs_recycle_bin_enabled=\"yes\"\n");
    // The folder has to exist before the lock file can be created in it.
    txmtest::MakeDirs("/tmp/lock");
    // Holding this lock keeps the upgrade from changing the shares, which makes it fail partway.
    LockHolder smb("/tmp/lock/lock_smb");
    EXPECT_EQ(TERVShareRecycleBinUpgrade(), -1);
    // The old switch is what tells a later run that work remains. Removing it before the shares
    // are done would lose the user's setting, so it has to outlast the failure.
    EXPECT_EQ(Info("cifs_recycle_bin_enabled"), "yes");
    EXPECT_EQ(Info("enable_homeshare_recyclebin"), "(absent)");
}

// Shares on a USB disk: the volumes whose state this machine can show.
class UsbShares : public Shares {
protected:
    static constexpr const char *kVolume = "/volumeUSB1/usbshare1-1";

    void SetUp() override
    {
        // The base class writes an smb.conf with paths under "/volume1"; FreshVolume then replaces
        // it, so the order of the two calls matters.
        Shares::SetUp();
        FreshVolume();
    }

    // An empty disk with the folders of "docs" and "b"; smb.conf names both.
    static void FreshVolume()
    {
        // The mount comes first: folders made before it would be hidden beneath the new file
        // system.
        txmtest::MountTmpfs(kVolume, 8192);
        for (const char *dir : {"/volumeUSB1/usbshare1-1/docs", "/volumeUSB1/usbshare1-1/b"}) txmtest::MakeDirs(dir);
        txmtest::WriteFile("/volumeUSB1/usbshare1-1/docs/report.txt", "data");
        txmtest::WriteFile(TERV_SMB_CONF, "[global]\n\tworkgroup=WG\n"
                                          "[docs]\n\tpath=/volumeUSB1/usbshare1-1/docs\n\tguest ok=yes\n\twriteable=yes\n"
                                          "[b]\n\tpath=/volumeUSB1/usbshare1-1/b\n\tguest ok=yes\n\twriteable=yes\n");
        txmtest::SetFileTime(TERV_SMB_CONF, 1700000000);
        // The rename test calls this once for each of its rows, so hook runs of an earlier row
        // must not add to the next row's count.
        txmtest::ClearStandInCalls();
    }

    static TERV_SHARE Record(const char *name, const char *path)
    {
        // The record borrows both strings and copies nothing. They must outlive it, which is why
        // the rename test keeps its built path in a named variable. The remaining fields start at
        // zero.
        TERV_SHARE share{};
        share.szName = const_cast<char *>(name);
        share.szPath = const_cast<char *>(path);
        share.fType = SHARE_TYPE_READ_WRITE;
        share.fBrowseable = 1;
        return share;
    }

    // The section names of smb.conf in byte order.
    static std::string Sections()
    {
        // Sorting makes the result independent of where the library puts a section. Upper case
        // sorts first in byte order, so a share renamed to "Docs" gives "[Docs][b][global]". A set
        // also folds duplicates, so a repeated header would show up once.
        std::set<std::string> sorted;
        for (const std::string &line : txmtest::Lines(txmtest::ReadFile(TERV_SMB_CONF)))
            if (!line.empty() && line[0] == '[') sorted.insert(line);
        std::string names;
        for (const std::string &name : sorted) names += name;
        return names;
    }
};

TEST_F(UsbShares, CreateMakesAnOpenFolderAndItsSectionAndTellsTheHooks)
{
    const char *path = "/volumeUSB1/usbshare1-1/new";
    TERV_SHARE share = Record("new", path);
    ASSERT_EQ(TERVShareSet(nullptr, &share, nullptr), 0) << std::hex << TLIBCErrGet();
    struct stat st {};
    ASSERT_EQ(stat(path, &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask includes the set-id and sticky bits, so this demands exactly 0777 and none of
    // those.
    EXPECT_EQ(st.st_mode & 07777, 0777u);
    EXPECT_EQ(Sections(), "[b][docs][global][new]");
    // testparm checks Samba's own directories as well as the configuration, so they must exist for
    // its exit status to speak about smb.conf.
    for (const char *dir : {"/var/lib/samba", "/var/cache/samba", "/run/samba"}) txmtest::MakeDirs(dir);
    const txmtest::RunResult parm = txmtest::Run({"/usr/bin/testparm", "-s", TERV_SMB_CONF});
    EXPECT_EQ(parm.status, 0) << parm.err << parm.out;
    EXPECT_NE(parm.out.find(std::string("path = ") + path), std::string::npos) << parm.out;

    const auto runs = HookRuns(kSetHook);
    // Both runs see the same share details. ORIGIN_SHARE_NAME is absent because nothing existed
    // before; a rename sets it to the old name.
    ASSERT_EQ(runs.size(), 2u);
    for (size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i].args, std::vector<std::string>{i == 0 ? "--pre" : "--post"});
        EXPECT_EQ(runs[i].Env("SHARE_NAME"), "new");
        EXPECT_EQ(runs[i].Env("SHARE_PATH"), path);
        EXPECT_EQ(runs[i].Env("SHARE_STATUS"), "normal");
        EXPECT_EQ(runs[i].Env("RESULT"), "0");
        EXPECT_FALSE(runs[i].HasEnv("ORIGIN_SHARE_NAME"));
    }

    // A name stored in another case is taken.
    txmtest::ClearStandInCalls();
    // The path is new and just the name collides, so the refusal can come from nothing but the
    // comparison of names without regard to case.
    TERV_SHARE again = Record("NEW", "/volumeUSB1/usbshare1-1/other");
    EXPECT_EQ(TERVShareSet(nullptr, &again, nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_SHARE_EXISTS);
    EXPECT_FALSE(tlibc::ExistsNoFollow("/volumeUSB1/usbshare1-1/other"));
    const auto failed = HookRuns(kSetHook);
    // The collision is found after the hooks have started, so "--post" still runs and carries -1.
    // The folder for the refused share must not have been made.
    ASSERT_EQ(failed.size(), 2u);
    EXPECT_EQ(failed[1].Env("RESULT"), "-1");
}

// Users may write the top of a USB volume: a link they put at the share's
// name refuses the share, and root's folder it names keeps its mode.
TEST_F(UsbShares, ALinkAtTheSharesNameIsNotFollowed)
{
    txmtest::MakeDirs("/etc/rootsonly", 0700);
    chmod("/etc/rootsonly", 0700);
    const char *path = "/volumeUSB1/usbshare1-1/web";
    ASSERT_EQ(symlink("/etc/rootsonly", path), 0);
    TERV_SHARE share = Record("web", path);
    TLIBCErrSetCode(0);
    EXPECT_EQ(TERVShareSet(nullptr, &share, nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_OPEN_FAILED);
    struct stat st {};
    ASSERT_EQ(lstat("/etc/rootsonly", &st), 0);
    // Creating a share opens its folder to mode 0777. Had the link been followed, root's folder
    // would have received that mode in place of 0700.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(Sections(), "[b][docs][global]");
}

// A link a user put at the share's name is no data of the share: encrypting
// the share moves nothing it names aside.
TEST_F(UsbShares, EncryptionSetsAsideOnlyTheSharesOwnFolder)
{
    const char *rootDir = "/volumeUSB1/usbshare1-1/@rootsonly";  // root's, on the same volume
    txmtest::WriteFile(std::string(rootDir) + "/secret", "root's");
    ASSERT_EQ(chmod(rootDir, 0700), 0);
    const char *path = "/volumeUSB1/usbshare1-1/b";
    // The share's real folder gives way to a link of the same name, while its section in smb.conf
    // still points at this path.
    txmtest::RemoveAll(path);
    ASSERT_EQ(symlink(rootDir, path), 0);
    TERV_SHARE share = Record("b", path);
    share.flags = SHARE_ENCRYPTED;
    TLIBCErrSetCode(0);
    EXPECT_EQ(TERVShareSet("b", &share, nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_RENAME_FAILED);
    struct stat st {};
    // The link itself must remain in place: a refused encryption neither removes it nor swaps it
    // for a folder.
    EXPECT_TRUE(lstat(path, &st) == 0 && S_ISLNK(st.st_mode));
    // Lists whatever was set aside under the share's name with an underscore suffix. Errors are
    // discarded, so no match gives empty output.
    EXPECT_EQ(txmtest::RunShell("ls -d /volumeUSB1/usbshare1-1/b_* 2>/dev/null").out, "");
    ASSERT_EQ(lstat(rootDir, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(txmtest::ReadFileOr(std::string(rootDir) + "/secret", "(none)"), "root's");
}

TEST_F(UsbShares, RenameMovesTheFolderAndTheDefaultShareFollows)
{
    struct Case {
        const char *defshare;  // null: absent
        const char *newName;
        int result;
        int error;
        const char *defshareAfter;
        const char *sections;
    };
    // A default share follows its share to the new name, an absent default is written as "public",
    // and one naming another share stays. "docs" to "Docs" is allowed because the only match is
    // the share itself, while "b" and "B" both collide with the other share and change nothing.
    const Case cases[] = {
        {"docs", "papers", 0, 0, "papers", "[b][global][papers]"},
        {nullptr, "papers", 0, 0, "public", "[b][global][papers]"},
        {"b", "Docs", 0, 0, "b", "[Docs][b][global]"},
        {"docs", "b", -1, TLIBC_ERR_SHARE_EXISTS, "docs", "[b][docs][global]"},
        {"docs", "B", -1, TLIBC_ERR_SHARE_EXISTS, "docs", "[b][docs][global]"},
    };
    for (const Case &c : cases) {
        // The previous row's disk is detached first, so that each row starts on a new, empty one
        // instead of stacking mounts.
        umount2(kVolume, MNT_DETACH);
        FreshVolume();
        txmtest::WriteFile(TLIBC_INFO_FILE, c.defshare != nullptr ? std::string("defshare=\"") + c.defshare + "\"\n" : "");
        const std::string newPath = std::string(kVolume) + "/" + c.newName;
        TERV_SHARE share = Record(c.newName, newPath.c_str());
        EXPECT_EQ(TERVShareSet("docs", &share, nullptr), c.result)
            << c.newName << std::hex << " " << TLIBCErrGet() << " " << TLIBCErrGetFile() << ":" << std::dec
            << TLIBCErrGetLine();
        // The error code is compared for failures alone; a successful call is not required to
        // leave it at any particular value.
        if (c.error != 0) {
            EXPECT_EQ(TLIBCErrGet(), c.error) << c.newName;
        }
        EXPECT_EQ(Info("defshare"), c.defshareAfter) << c.newName;
        EXPECT_EQ(Sections(), c.sections) << c.newName;
        const bool moved = c.result == 0;
        // Reading the file through the new path proves that the old folder was moved with its
        // data, rather than an empty folder made under the new name.
        EXPECT_EQ(txmtest::ReadFileOr(newPath + "/report.txt", "(none)"), c.result == 0 ? "data" : "(none)")
            << c.newName;
        EXPECT_EQ(tlibc::ExistsNoFollow(std::string(kVolume) + "/docs"), !moved) << c.newName;
        const auto runs = HookRuns(kSetHook);
        // Refused renames run both hooks too. The "--pre" run gets the old name and path, and
        // "--post" tells the outcome, 0 or -1.
        ASSERT_EQ(runs.size(), 2u) << c.newName;
        EXPECT_EQ(runs[0].Env("ORIGIN_SHARE_NAME"), "docs");
        EXPECT_EQ(runs[0].Env("ORIGIN_SHARE_PATH"), std::string(kVolume) + "/docs");
        EXPECT_EQ(runs[1].Env("RESULT"), std::to_string(c.result));
    }
}

TEST_F(UsbShares, UpgradeTurnsTheOldSwitchIntoEveryShareOwnRecycleBin)
{
    txmtest::WriteFile(TLIBC_INFO_FILE, "cifs_recycle_bin_enabled=\"yes\"\n");
    ASSERT_EQ(TERVShareRecycleBinUpgrade(), 0) << std::hex << TLIBCErrGet();
    EXPECT_EQ(Info("enable_homeshare_recyclebin"), "yes");
    EXPECT_EQ(Info("cifs_recycle_bin_enabled"), "(absent)");
    for (const char *name : {"docs", "b"}) {
        EXPECT_NE(FlagsOf(name) & SHARE_RECYCLE_BIN, 0u) << name;
    }
    // Neither section had such a line before, so the two matches mean that the upgrade added one
    // to each share.
    EXPECT_EQ(txmtest::GrepCaseless(txmtest::ReadFile(TERV_SMB_CONF), "enable recycle bin"),
              "\tenable recycle bin=yes\n\tenable recycle bin=yes\n");

    // Admin-only changes only the one bit.
    ASSERT_EQ(TERVShareRecycleAdminOnlySet("docs", 1), 0);
    EXPECT_EQ(FlagsOf("docs") & (SHARE_RECYCLE_BIN | SHARE_RECYCLE_ADMIN_ONLY),
              static_cast<uint32_t>(SHARE_RECYCLE_BIN | SHARE_RECYCLE_ADMIN_ONLY));
    // The reverse direction: switching the bin off must leave the admin-only bit as it was.
    ASSERT_EQ(TERVShareRecycleStatusSet("docs", 0), 0);
    EXPECT_EQ(FlagsOf("docs") & (SHARE_RECYCLE_BIN | SHARE_RECYCLE_ADMIN_ONLY),
              static_cast<uint32_t>(SHARE_RECYCLE_ADMIN_ONLY));
}

// The same machine with "/volume1" listed among the storage spaces, so the
// setter finds it as an internal volume.
class InternalShares : public Shares {
protected:
    void SetUp() override
    {
        Shares::SetUp();
        // "/volume1" already exists as a folder that the base class filled, so it is declared with
        // mounted set to false. The description takes effect with the Write that follows.
        machine_.AddRaidVolume({.array = {.md = 2}, .path = "/volume1", .mounted = false});
        machine_.Write();
    }
    txmtest::InternalVolumes machine_;
};

// Samba's own sections are no share names; "homes", the home folders' share,
// is one.
TEST_F(InternalShares, SetRefusesTheNamesOfSambasOwnSectionsInAnyCase)
{
    for (const char *dir : {"/var/lib/samba", "/var/cache/samba", "/run/samba"}) txmtest::MakeDirs(dir);
    // The effective configuration is compared as Samba reads it, so a changed global setting would
    // show even if the section headers looked the same.
    const auto parm = [] { return txmtest::Run({"/usr/bin/testparm", "-s", TERV_SMB_CONF}).out; };
    const std::string before = parm();
    // Guards the comparisons below: if testparm produced nothing, the text before and after would
    // be equal and prove nothing.
    ASSERT_NE(before.find("[docs]"), std::string::npos) << before;
    for (const char *name : {"global", "GLOBAL", "Global", "home", "HOME", "hOmE", "printers", "Printers", "PRINTERS"}) {
        TERV_SHARE share{};
        share.szName = const_cast<char *>(name);
        share.szPath = const_cast<char *>("/volume1/x");
        share.fType = SHARE_TYPE_READ_WRITE;
        // Both ways of introducing a name are tried: a new share, and a rename of "docs".
        for (const char *old : {static_cast<const char *>(nullptr), "docs"}) {
            TLIBCErrSetCode(0);
            EXPECT_EQ(TERVShareSet(old, &share, nullptr), -1) << name;
            EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_SHARE_NAME) << name;
            EXPECT_EQ(parm(), before) << name;
        }
    }
    EXPECT_FALSE(tlibc::ExistsNoFollow("/volume1/x"));
    EXPECT_TRUE(HookRuns(kSetHook).empty());

    // The counterpart to the refusals: "home" is refused but "homes" is accepted, so the names are
    // compared whole and not by their beginning.
    TERV_SHARE homes{};
    homes.szName = const_cast<char *>("homes");
    homes.szPath = const_cast<char *>("/volume1/homes");
    homes.fType = SHARE_TYPE_READ_WRITE;
    EXPECT_EQ(TERVShareSet(nullptr, &homes, nullptr), 0) << std::hex << TLIBCErrGet();
    EXPECT_NE(parm().find("[homes]"), std::string::npos);
}

TEST_F(InternalShares, EncryptionRefusesANameTooLongForTheEncryptedFolder)
{
    // 143 bytes is the shortest file name that must be refused; the second half of the test uses
    // 142, on the other side of the limit.
    const std::string tooLong = "/volume1/b/" + std::string(143, 'n');
    txmtest::WriteFile(tooLong, "x");
    TERV_SHARE share{};
    share.szName = const_cast<char *>("b");
    share.szPath = const_cast<char *>("/volume1/b");
    share.fType = SHARE_TYPE_READ_WRITE;
    share.flags = SHARE_ENCRYPTED;
    EXPECT_EQ(TERVShareSet("b", &share, nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_PATH_TOO_LONG);
    // The refusal has to come before any change: the file is still in place and the share is not
    // marked as encrypted.
    EXPECT_TRUE(tlibc::ExistsNoFollow(tooLong));
    EXPECT_EQ(FlagsOf("b") & SHARE_ENCRYPTED, 0u);

    // One byte shorter passes the check (the encryption itself then needs
    // the platform's tools).
    txmtest::RemoveAll(tooLong);
    txmtest::WriteFile("/volume1/b/" + std::string(142, 'n'), "x");
    TLIBC_ERR_SET(0);
    // Either outcome of the encryption is accepted here; what is ruled out is a failure because of
    // the name's length.
    if (TERVShareSet("b", &share, nullptr) != 0) {
        EXPECT_NE(TLIBCErrGet(), TLIBC_ERR_PATH_TOO_LONG);
    }
}

TEST_F(InternalShares, CleanDeleteOfTheFtpAnonymousRootClearsIt)
{
    // The root is stored as "A" while the share is "a", so the match has to disregard case.
    txmtest::WriteFile(TLIBC_INFO_FILE, "ftpanonymousroot=\"A\"\nftpanonymouschroot=\"yes\"\n");
    const char *others[] = {"b"};
    MResultOwner result(TLIBCMResultAlloc());
    // Deleting another share first shows that the keys are cleared because of the name and not by
    // every clean delete.
    ASSERT_EQ(TERVShareDelete(others, 1, 1, &result.p), 0) << std::hex << TLIBCErrGet();
    EXPECT_EQ(Info("ftpanonymousroot"), "A");
    EXPECT_EQ(Info("ftpanonymouschroot"), "yes");

    const char *root[] = {"a"};
    ASSERT_EQ(TERVShareDelete(root, 1, 1, &result.p), 0) << std::hex << TLIBCErrGet();
    // An empty string, not "(absent)": the key stays in the file with its value emptied.
    EXPECT_EQ(Info("ftpanonymousroot"), "");
    EXPECT_EQ(Info("ftpanonymouschroot"), "no");
    EXPECT_FALSE(tlibc::ExistsNoFollow("/volume1/a"));
}

// "/volume1" (the sandbox's) and "/volume2", each on a RAID 1 of its own.
class TwoInternalVolumes : public Shares {
protected:
    void SetUp() override
    {
        Shares::SetUp();
        machine_.AddRaidVolume({.array = {.md = 2}, .path = "/volume1", .mounted = false});
        // The second volume gets a file system of its own, so a share cannot reach it by a plain
        // rename and its files have to be copied.
        machine_.AddRaidVolume({.array = {.md = 3, .members = {"sdc3", "sdd3"}}, .path = "/volume2", .fsKiB = 8192});
        machine_.Write();
        ASSERT_EQ(chmod("/volume2", 0755), 0);
        // The target of the planted link. Tests later check that this folder still has mode 0700
        // and holds this one file.
        txmtest::WriteFile("/etc/rootdir/secret", "root's");
        ASSERT_EQ(chmod("/etc/rootdir", 0700), 0);
        // The ACL copy of a staged copy's own folder comes last in the copy:
        // with the marker, the stage is then renamed away and nobody's
        // folder with a link to root's folder takes its name.
        txmtest::PlaceTool(TERV_ACL_TOOL, R"SH(#!/bin/sh
[ -e /run/lose-stage ] || exit 0
n=$(cat /run/lose-stage)
[ "$1" = -copy ] || exit 0
case "$(readlink -f "$3")" in /volume2/@tmp/"$n"/"$n") ;; *) exit 0 ;; esac
mv /volume2/@tmp/$n /volume2/@tmp/lost
mkdir /volume2/@tmp/$n && ln -s /etc/rootdir /volume2/@tmp/$n/$n
chown -hR 65534:65534 /volume2/@tmp/$n
)SH");
    }

    txmtest::InternalVolumes machine_;
};

// A stage renamed away fails the move with the source kept; nobody's folder
// that took its name is neither used nor removed.
TEST_F(TwoInternalVolumes, MoveToAnotherVolumeFailsWhenItsStagedCopyIsLost)
{
    TERV_COPY_OPTS opts{};
    TERV_SHARE moved{};
    moved.szName = const_cast<char *>("a");
    moved.szPath = const_cast<char *>("/volume2/a");
    moved.fType = SHARE_TYPE_READ_WRITE;
    // First a move without the marker, in which the ACL tool exits at once. It shows that the
    // setup lets a move succeed, so the later failure comes from the lost stage.
    ASSERT_EQ(TERVShareSet("a", &moved, &opts), 0) << std::hex << TLIBCErrGet();
    EXPECT_EQ(txmtest::ReadFileOr("/volume2/a/keep.txt", "(none)"), "kept");
    EXPECT_FALSE(tlibc::ExistsNoFollow("/volume1/a"));
    struct stat st {};
    ASSERT_EQ(lstat("/volume2/a", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0777u);
    // The staging folder stays with the sticky bit set, mode 01777, while the share's own stage
    // inside it must be gone after the move.
    ASSERT_EQ(lstat("/volume2/@tmp", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 01777u);
    EXPECT_FALSE(tlibc::ExistsNoFollow("/volume2/@tmp/a"));

    txmtest::WriteFile("/volume1/b/keep.txt", "b's");
    // The marker's text names the stage. When the tool is asked to copy the ACL to
    // "/volume2/@tmp/b/b", it renames "/volume2/@tmp/b" to "lost" and puts a folder of uid 65534
    // there, holding a link "b" to root's folder.
    txmtest::WriteFile("/run/lose-stage", "b");
    TERV_SHARE lost{};
    lost.szName = const_cast<char *>("b");
    lost.szPath = const_cast<char *>("/volume2/b");
    lost.fType = SHARE_TYPE_READ_WRITE;
    EXPECT_EQ(TERVShareSet("b", &lost, &opts), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_MOVE_FAILED);
    // Shows that the swap really happened; without it the failure above could have had another
    // cause.
    ASSERT_TRUE(tlibc::ExistsNoFollow("/volume2/@tmp/lost"));
    EXPECT_EQ(txmtest::ReadFile("/volume1/b/keep.txt"), "b's");
    EXPECT_FALSE(tlibc::ExistsNoFollow("/volume2/b"));
    // The planted link is still a link with its owner, so the failed move neither took it for the
    // copy nor cleaned it up by name.
    ASSERT_EQ(lstat("/volume2/@tmp/b/b", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(st.st_uid, 65534u);
    ASSERT_EQ(lstat("/etc/rootdir", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(txmtest::ReadFiles({"/etc/rootdir"}).size(), 1u);
    // The configuration must keep the old path as well, or the share would point at a folder that
    // was never put in place.
    EXPECT_NE(txmtest::ReadFile(TERV_SMB_CONF).find("path=/volume1/b\n"), std::string::npos);
    const auto runs = HookRuns(kSetHook);
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs.back().Env("RESULT"), "-1");
}

// A share moved to another volume loses nothing: after a fault every file is
// whole in the old folder or the new, and a move that left any fails.
const std::map<std::string, std::string> kMoved = {
    {"report.txt", std::string(20000, 'r')}, {"sub/notes", "notes"}, {"sub/deeper/list", std::string(70000, 'l')}};

// Gives each row the same start. The target, the staging folder and the source are all cleared,
// since an interrupted move may have left files in any of them, and then the source is laid out
// anew.
void LayMoved()
{
    txmtest::RemoveAll("/volume2/b");
    txmtest::RemoveAll("/volume2/@tmp");
    txmtest::RemoveAll("/volume1/b");
    // A row before may have moved the share.
    txmtest::WriteFile(TERV_SMB_CONF, kConf);
    for (const auto &[rel, text] : kMoved) txmtest::WriteFile("/volume1/b/" + rel, text);
}

// Moves "b" from the first volume to the second and returns the bare result, so that the callers
// decide whether a failure is acceptable.
int MoveB()
{
    TERV_COPY_OPTS opts{};
    TERV_SHARE share{};
    share.szName = const_cast<char *>("b");
    share.szPath = const_cast<char *>("/volume2/b");
    share.fType = SHARE_TYPE_READ_WRITE;
    return TERVShareSet("b", &share, &opts);
}

TEST_F(TwoInternalVolumes, AFaultInAMoveToAnotherVolumeLosesNothing)
{
    struct Fault {
        const char *what;
        // Takes the save to be disturbed and runs it under one fault. Each row can then choose a
        // failing call or a kill while the loop below stays the same.
        std::function<txmtest::FaultRun(const txmtest::Save &)> run;
    };
    const std::vector<Fault> faults = {
        {"EIO at the read of a file",
         [](const txmtest::Save &s) {
             // The fault is tied to one path and its first read, so other reads in the process are
             // left alone. The rows for write and openat name no path and go by the number of the
             // call.
             return txmtest::RunFailingCall({"read", "EIO", "/volume1/b/sub/deeper/list"}, 1, s);
         }},
        {"ENOSPC at the 2nd write", [](const txmtest::Save &s) { return txmtest::RunFailingCall({"write", "ENOSPC"}, 2, s); }},
        {"EMFILE at the 30th open",
         [](const txmtest::Save &s) { return txmtest::RunFailingCall({"openat", "EMFILE"}, 30, s); }},
        {"a failed listing of the subfolder",
         [](const txmtest::Save &s) { return txmtest::RunFailingCall({"getdents64", "EIO", "/volume1/b/sub"}, 1, s); }},
        {"killed at the 3rd write", [](const txmtest::Save &s) { return txmtest::RunKilledAtCall("write", 3, s); }},
    };
    for (const Fault &fault : faults) {
        SCOPED_TRACE(fault.what);
        LayMoved();
        // The error code is picked up right after the move, inside the callback, so that it
        // belongs to that call and is handed back along with the result.
        const txmtest::FaultRun run = fault.run([] {
            const int rc = MoveB();
            return txmtest::SaveResult{rc, TLIBCErrGet()};
        });
        // If the chosen call never came, the move ran undisturbed and the row would prove nothing
        // about faults.
        EXPECT_TRUE(run.reached);
        txmtest::ExpectMovedOrKept(kMoved, "/volume1/b", "/volume2/b", run);
    }
}

TEST_F(TwoInternalVolumes, WhatAUserLeavesOutByDesignDoesNotStopTheMove)
{
    LayMoved();
    // Placed after the layout, which clears the source folder. Entries that a copy leaves out on
    // purpose must not count as lost data, so the move has to succeed and bring the ordinary files
    // over whole.
    ASSERT_TRUE(txmtest::PlaceUncopiedEntries("/volume1/b")) << strerror(errno);
    EXPECT_EQ(MoveB(), 0) << std::hex << TLIBCErrGet();
    for (const auto &[rel, text] : kMoved) EXPECT_EQ(txmtest::ReadFileOr("/volume2/b/" + rel, ""), text) << rel;
}

}  // namespace
