// Copy-button destinations and the copy daemon's signals, the network backup
// switch, the share-to-share watch list, archive bits and the backup-disk
// marker.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "account_test_util.h"
#include "ea_test_util.h"
#include "smb_attr_stand_in.h"
#include "terv_backup.h"
#include "terv_netbkp.h"
#include "terv_share.h"
#include "terv_usbcopy.h"
#include "tlibc_err.h"
#include "tlibc_path_beneath.h"
#include "tlibc_raii.h"
#include "txm_lock_holder.h"
#include "txm_stand_in.h"
#include "txm_test.h"

namespace {

using Args = std::vector<std::string>;
using Lines = std::vector<std::string>;

class UsbCopy : public accounttest::AccountFilesTest {
protected:
    void SetUp() override
    {
        AccountFilesTest::SetUp();
        Conf(true);
        txmtest::WriteFile("/etc.defaults/tervinfo.conf", "usbcopy=\"yes\"\n");
        txmtest::WriteFile("/etc/tervinfo.conf", "");
        txmtest::PlaceStandIn("/usr/terv/bin/tervusbcam");
    }
    // Rewrites the share list with "photos" in it, and "public" on request, so that a test can
    // take away the share that Get falls back to.
    static void Conf(bool withPublic)
    {
        txmtest::WriteFile(TERV_SMB_CONF, std::string(withPublic ? "[public]\npath=/volume1/public\n" : "") +
                                              "[photos]\npath=/volume1/photos\n");
        // A new time, so the share database is rebuilt.
        static time_t stamp = 1700000000;
        // The counter is static and raised before use: the first call stamps 1700000001, the next
        // 1700000002. Two calls within the same second therefore still give the file different
        // times.
        txmtest::SetFileTime(TERV_SMB_CONF, ++stamp);
    }
    // Returns the whole text, so the comparisons also pin the order of the keys, the quotes and
    // the lines that must stay untouched.
    static std::string Info() { return txmtest::ReadFile("/etc/tervinfo.conf"); }
};

// A null share clears the destination. The key stays with an empty value, and the daemon hears
// SIGUSR2.
TEST_F(UsbCopy, NoDestinationTellsTheDaemonThereIsNone)
{
    txmtest::StandInDaemon zizad({"/usr/terv/sbin/zizad"}, USBCOPY_DAEMON_PID_FILE);
    txmtest::WriteFile("/etc/tervinfo.conf", "usbcopyfolder=\"photos\"\nother=\"1\"\n");
    ASSERT_EQ(USBCopySetDestFolder(USBCOPY_TYPE_USB, nullptr), 0);
    // The key is rewritten in its own place, ahead of "other"; a key that was not there yet goes
    // to the end, as "sdcopyfolder" does below.
    EXPECT_EQ(Info(), "usbcopyfolder=\"\"\nother=\"1\"\n");
    EXPECT_EQ(zizad.Signals(), std::vector<int>{SIGUSR2});

    // Without the capability the daemon is left alone.
    txmtest::WriteFile("/etc.defaults/tervinfo.conf", "usbcopy=\"no\"\n");
    // The missing capability silences the signal but does not fail the call: the setting is still
    // stored and the result is 0.
    ASSERT_EQ(USBCopySetDestFolder(USBCOPY_TYPE_SD, nullptr), 0);
    EXPECT_EQ(Info(), "usbcopyfolder=\"\"\nother=\"1\"\nsdcopyfolder=\"\"\n");
    // Signals() accumulates over the daemon's life, so the single SIGUSR2 is the one from the
    // first call and nothing was added.
    EXPECT_EQ(zizad.Signals(), std::vector<int>{SIGUSR2});
    EXPECT_EQ(USBCopyNotify(SIGUSR2), -1);

    // The types just outside the two valid ones, 0 and 3, are refused.
    EXPECT_EQ(USBCopySetDestFolder(0, nullptr), -1);
    EXPECT_EQ(USBCopySetDestFolder(3, nullptr), -1);
}

// While a disk is being set up, the signal tells the daemon whether its data fits: SIGUSR1 for
// yes, SIGUSR2 for no. The call returns 0 either way and the destination is stored.
TEST_F(UsbCopy, ADiskBeingSetUpFitsOnlyWhenItsUsedBytesAreFewerThanTheRoom)
{
    txmtest::MountTmpfs("/volume1/photos", 64);  // 16 free pages
    txmtest::MountTmpfs("/volumeUSB1/usbshare", 256);
    // The presence of this file is what makes the call compare sizes instead of running the camera
    // probe.
    txmtest::WriteFile(USBCOPY_APPLYING_FILE, "usbcopydev=\"sdr1\"\nusbcopypath=\"/volumeUSB1/usbshare\"\n");
    accounttest::ShareOwner photos;
    ASSERT_EQ(TERVShareGet("photos", &photos.p), 0);
    struct Case {
        size_t used;
        // The room is 16 pages of 4096, or 65536 bytes. Exactly 65536 used bytes do not fit,
        // because the comparison is strict; one page less, 61440, does.
        int sig;
    } cases[] = {{65536, SIGUSR2}, {65536 - 4096, SIGUSR1}};
    for (const auto &c : cases) {
        txmtest::WriteFile("/volumeUSB1/usbshare/data", std::string(c.used, 'd'));
        // A fresh daemon for each row starts with no signals, so the expected list holds just this
        // row's.
        txmtest::StandInDaemon zizad({"/usr/terv/sbin/zizad"}, USBCOPY_DAEMON_PID_FILE);
        ASSERT_EQ(USBCopySetDestFolder(USBCOPY_TYPE_USB, photos.p), 0);
        EXPECT_EQ(zizad.Signals(), std::vector<int>{c.sig}) << c.used;
    }
    EXPECT_EQ(Info(), "usbcopyfolder=\"photos\"\n");
    EXPECT_TRUE(txmtest::StandInCalls("/usr/terv/bin/tervusbcam").empty());

    // No disk being set up: the camera probe runs and nothing is sent.
    txmtest::RemoveAll(USBCOPY_APPLYING_FILE);
    txmtest::StandInDaemon zizad({"/usr/terv/sbin/zizad"}, USBCOPY_DAEMON_PID_FILE);
    ASSERT_EQ(USBCopySetDestFolder(USBCOPY_TYPE_USB, photos.p), 0);
    EXPECT_TRUE(zizad.Signals().empty());
    auto probes = txmtest::StandInCalls("/usr/terv/bin/tervusbcam");
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_EQ(probes[0].args, Args{"--detect"});
}

// Get repairs as it reads: the name it returns is also written back. A key that is missing or
// names a share that is gone becomes "public" if that share exists, else empty. A stored empty
// value counts as a choice of no destination and stays, even with "public" there.
TEST_F(UsbCopy, GetResetsAMissingOrStaleDestinationToPublicOrEmpty)
{
    struct Case {
        bool withPublic;
        const char *stored;  // null: no key
        const char *got;
        const char *info;
    } cases[] = {
        {true, nullptr, "public", "usbcopyfolder=\"public\"\n"},
        {false, nullptr, "", "usbcopyfolder=\"\"\n"},
        {true, "gone", "public", "usbcopyfolder=\"public\"\n"},
        {false, "gone", "", "usbcopyfolder=\"\"\n"},
        {true, "photos", "photos", "usbcopyfolder=\"photos\"\n"},
        {true, "", "", "usbcopyfolder=\"\"\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored != nullptr ? c.stored : "(none)");
        Conf(c.withPublic);
        txmtest::WriteFile("/etc/tervinfo.conf",
                           c.stored != nullptr ? std::string("usbcopyfolder=\"") + c.stored + "\"\n" : "");
        // Filled beforehand, so an expected "" proves that the call wrote the terminator itself.
        char buf[492] = "junk";
        ASSERT_EQ(USBCopyGetDestFolder(USBCOPY_TYPE_USB, buf, sizeof(buf)), 0);
        EXPECT_STREQ(buf, c.got);
        EXPECT_EQ(Info(), c.info);
    }
    char buf[8];
    EXPECT_EQ(USBCopyGetDestFolder(0, buf, sizeof(buf)), -1);
    EXPECT_EQ(USBCopyGetDestFolder(USBCOPY_TYPE_USB, nullptr, 0), -1);
    // The last row ran Conf(true), so "public" exists here. It needs 7 bytes with its terminator:
    // 4 are too few, 8 are enough.
    EXPECT_EQ(CheckUsbDefaultFolderExist(USBCOPY_TYPE_USB, buf, 4), -1);  // "public" does not fit
    EXPECT_EQ(CheckUsbDefaultFolderExist(USBCOPY_TYPE_USB, buf, sizeof(buf)), 1);
    EXPECT_STREQ(buf, "public");
}

// The result is 1 when the destination was reset, 0 when another share was deleted and the
// settings stay as they are, and -1 for a bad type or a null name. Deleting "public" leaves the
// destination empty rather than falling back to the share being deleted, although the share list
// still holds it. Names are compared by case: "photos" is not "Photos".
TEST_F(UsbCopy, ResetAfterADeleteOnlyWhenTheDestinationWasTheDeletedShare)
{
    struct Case {
        int type;
        const char *deleted;
        const char *current;
        int result;
        const char *info;
    } cases[] = {
        {USBCOPY_TYPE_USB, "public", "public", 1, "usbcopyfolder=\"\"\n"},
        {USBCOPY_TYPE_SD, "photos", "photos", 1, "sdcopyfolder=\"public\"\n"},
        {USBCOPY_TYPE_USB, "photos", "Photos", 0, ""},
        {0, "photos", "photos", -1, ""},
        {3, "photos", "photos", -1, ""},
        {USBCOPY_TYPE_USB, nullptr, "photos", -1, ""},
    };
    for (const auto &c : cases) {
        // Emptied for each row, so the text compared below is what this one call wrote.
        txmtest::WriteFile("/etc/tervinfo.conf", "");
        EXPECT_EQ(USBCopyResetShareFolder(c.type, c.deleted, c.current), c.result) << c.type;
        EXPECT_EQ(Info(), c.info) << c.type;
    }
}

class Netbkp : public testing::Test {
protected:
    void SetUp() override
    {
        for (const char *s : {"S84rsyncd.sh", "S85tervnetbkpd.sh", "S95sshd.sh"}) txmtest::PlaceStandIn(kRc + s);
        txmtest::ClearStandInCalls();
    }
    static Lines Journal()
    {
        Lines out;
        for (const auto &c : txmtest::StandInCalls()) {
            std::string line = c.path.substr(kRc.size());
            for (const auto &a : c.args) line += " " + a;
            out.push_back(line);
        }
        return out;
    }
    static inline const std::string kRc = "/usr/terv/etc/rc.d/";
};

// The value is compared without regard to case, and a missing key means off.
TEST_F(Netbkp, EnabledOnlyByYesAndNotWhileTheSettingsAreLocked)
{
    struct Case {
        const char *info;
        int enabled;
    } cases[] = {{"runnetbkp=\"yes\"\n", 1}, {"runnetbkp=\"YES\"\n", 1}, {"runnetbkp=\"no\"\n", 0}, {"", 0}};
    for (const auto &c : cases) {
        txmtest::WriteFile("/etc/tervinfo.conf", c.info);
        EXPECT_EQ(TERVNetbkpIsEnabled(), c.enabled) << c.info;
    }
    txmtest::WriteFile("/etc/tervinfo.conf", "runnetbkp=\"yes\"\n");
    // Held until the test ends. The file says "yes", which gave 1 above, so the 0 comes from the
    // lock: settings that cannot be read count as off, not as an error.
    LockHolder holder("/tmp/lock/lock_tervinfo");
    EXPECT_EQ(TERVNetbkpIsEnabled(), 0);
}

// Action 1 stops the two backup daemons and action 2 starts them. The secure shell is never
// stopped: with action 1 it is restarted instead. Here "supportssh" must be exactly "yes", unlike
// "runnetbkp": with "YES" its script is not run. With no such key, the start returns -1 although
// both daemons were started.
TEST_F(Netbkp, ServiceSwitchesBothDaemonsAndKeepsTheSecureShell)
{
    struct Case {
        int action;
        const char *defaults;
        int result;
        Lines journal;
    } cases[] = {
        {1, "supportssh=\"yes\"\n", 0, {"S84rsyncd.sh stop", "S85tervnetbkpd.sh stop", "S95sshd.sh restart"}},
        {2, "supportssh=\"yes\"\n", 0, {"S84rsyncd.sh start", "S85tervnetbkpd.sh start", "S95sshd.sh start"}},
        {1, "supportssh=\"YES\"\n", 0, {"S84rsyncd.sh stop", "S85tervnetbkpd.sh stop"}},
        {2, "", -1, {"S84rsyncd.sh start", "S85tervnetbkpd.sh start"}},
        {3, "supportssh=\"yes\"\n", -1, {}},
    };
    for (const auto &c : cases) {
        txmtest::WriteFile("/etc.defaults/tervinfo.conf", c.defaults);
        txmtest::ClearStandInCalls();
        EXPECT_EQ(TERVNetbkpService(c.action), c.result) << c.action << " " << c.defaults;
        EXPECT_EQ(Journal(), c.journal) << c.action << " " << c.defaults;
    }
    // Set by the last row, the unknown action 3, so that row has to stay last.
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);

    // A script that is not there makes the call fail.
    txmtest::RemoveAll(kRc + "S85tervnetbkpd.sh");
    EXPECT_EQ(TERVNetbkpService(1), -1);
}

class S2s : public testing::Test {
protected:
    void SetUp() override
    {
        txmtest::WriteFile("/etc.defaults/tervinfo.conf", "support_s2s=\"yes\"\n");
        for (const char *t : {TERV_S2S_RM_WATCHED, TERV_S2S_ADD_WATCHED, TERV_S2S_SYNC_REALTIME}) {
            txmtest::PlaceStandIn(t);
        }
        txmtest::ClearStandInCalls();
    }
    // The record borrows the strings and must not be freed as one from the share database would
    // be; the casts are there because the fields are not const. Fields not named here are zero.
    static TERV_SHARE Rec(const char *name, const char *path, uint32_t flags)
    {
        TERV_SHARE s{};
        s.szName = const_cast<char *>(name);
        s.szPath = const_cast<char *>(path);
        s.flags = flags;
        return s;
    }
    // Cuts each path after its last slash, so the lines do not depend on where the tools lie.
    static Lines Journal()
    {
        Lines out;
        for (const auto &c : txmtest::StandInCalls()) {
            std::string line = c.path.substr(c.path.rfind('/') + 1);
            for (const auto &a : c.args) line += " " + a;
            out.push_back(line);
        }
        return out;
    }
};

// A change of name, path or encryption removes the old entry before adding the new one. The remove
// tool gets the old name, the old path, the encrypted flag and a last argument that is 0 for an
// update and 1 for a delete. The add tool gets the old name, the new name, the new path and the
// new encrypted flag. A switch of auto-mount alone just syncs the task, and a record without an
// old name is passed over with result 0.
TEST_F(S2s, WatchListFollowsTheFolderThatHoldsTheData)
{
    constexpr uint32_t kEnc = SHARE_ENCRYPTED, kAuto = SHARE_AUTODECRYPT;
    struct Case {
        const char *what;
        TERV_SHARE before, after;
        Lines journal;
    } cases[] = {
        {"renamed", Rec("a", "/volume1/a", 0), Rec("b", "/volume1/b", 0),
         {"s2s_rmWatchedShare a /volume1/a 0 0", "s2s_addWatchedShare a b /volume1/b 0"}},
        {"moved and encrypted", Rec("a", "/volume1/a", 0), Rec("a", "/volume2/a", kEnc),
         {"s2s_rmWatchedShare a /volume1/a 0 0", "s2s_addWatchedShare a a /volume2/a 1"}},
        // The lower folder "/volume1/@a@" is not the plain folder.
        {"encrypted in place", Rec("a", "/volume1/a", 0), Rec("a", "/volume1/a", kEnc),
         {"s2s_rmWatchedShare a /volume1/a 0 0", "s2s_addWatchedShare a a /volume1/a 1"}},
        {"auto-mount switched", Rec("a", "/volume1/a", kEnc), Rec("a", "/volume1/a", kEnc | kAuto),
         {"s2s_syncShareRealtimeTask a"}},
        {"comment only", Rec("a", "/volume1/a", kEnc), Rec("a", "/volume1/a", kEnc), {}},
        {"no name before", Rec("", "/volume1/a", 0), Rec("b", "/volume1/b", 0), {}},
        // A lower folder that cannot be told counts as a change.
        {"path without slash", Rec("a", "a", kEnc), Rec("a", "a", kEnc),
         {"s2s_rmWatchedShare a a 1 0", "s2s_addWatchedShare a a a 1"}},
    };
    for (const auto &c : cases) {
        txmtest::ClearStandInCalls();
        EXPECT_EQ(TERVBackupS2sWatchedShareUpdate(&c.before, &c.after), 0) << c.what;
        EXPECT_EQ(Journal(), c.journal) << c.what;
    }
    TERV_SHARE a = Rec("a", "/volume1/a", kEnc);
    txmtest::ClearStandInCalls();
    EXPECT_EQ(TERVBackupS2sWatchedShareDelete(&a), 0);
    EXPECT_EQ(Journal(), Lines{"s2s_rmWatchedShare a /volume1/a 1 1"});
    EXPECT_EQ(TERVBackupS2sWatchedShareUpdate(&a, nullptr), -1);
    EXPECT_EQ(TERVBackupS2sWatchedShareDelete(nullptr), -1);

    // Without the feature, or with a tool missing, nobody is told.
    txmtest::RemoveAll(TERV_S2S_SYNC_REALTIME);
    TERV_SHARE b = Rec("b", "/volume1/b", 0);
    txmtest::ClearStandInCalls();
    EXPECT_EQ(TERVBackupS2sWatchedShareUpdate(&a, &b), 0);
    txmtest::WriteFile("/etc.defaults/tervinfo.conf", "support_s2s=\"no\"\n");
    EXPECT_EQ(TERVBackupS2sWatchedShareDelete(&a), 0);
    // The journal was last cleared before both calls, so the empty list covers the update and the
    // delete.
    EXPECT_EQ(Journal(), Lines{});
}

// Each function touches one object: cleaning the folder leaves the bit of the file inside it. A
// null path and one that cannot be opened fail with different error codes.
TEST(BackupArchiveBit, ClearsTheBitOfTheFolderItselfOrTheFile)
{
    eatest::Ext4Volume volume;
    SmbAttrStandIn smb;
    txmtest::WriteFile("/volume2/d/f", "x");
    for (const char *p : {"/volume2/d", "/volume2/d/f"}) {
        ASSERT_EQ(terv_share::SmbAttrPathCmd(p, terv_share::SMB_ATTR_SET_ARCHIVE), 0);
    }
    ASSERT_EQ(TERVBackupCleanDirArchiveBit("/volume2/d"), 0);
    EXPECT_EQ(smb_stand_in::Bits("/volume2/d") & TERVST_SMB_ARCHIVE, 0u);
    EXPECT_EQ(smb_stand_in::Bits("/volume2/d/f") & TERVST_SMB_ARCHIVE, static_cast<uint32_t>(TERVST_SMB_ARCHIVE));
    ASSERT_EQ(TERVBackupCleanFileArchiveBit("/volume2/d/f"), 0);
    EXPECT_EQ(smb_stand_in::Bits("/volume2/d/f") & TERVST_SMB_ARCHIVE, 0u);

    // Both functions share one signature and must report these failures alike.
    for (auto *clean : {TERVBackupCleanDirArchiveBit, TERVBackupCleanFileArchiveBit}) {
        EXPECT_EQ(clean("/volume2/missing"), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_OPEN_FAILED);
        EXPECT_EQ(clean(nullptr), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    }
    EXPECT_EQ(TERVBackupCleanDirArchiveBit("/volume2/d/f"), -1);  // not a folder

    // A user's link at the name leaves its target's bit; a descriptor the
    // caller holds, handed on by its path, is the object itself.
    for (const char *p : {"/volume2/d", "/volume2/d/f"}) {
        // Both bits were cleared above. They are set again so that a call that followed a link
        // would show as a cleared bit.
        ASSERT_EQ(terv_share::SmbAttrPathCmd(p, terv_share::SMB_ATTR_SET_ARCHIVE), 0);
    }
    ASSERT_EQ(symlink("/volume2/d", "/volume2/ld"), 0);
    ASSERT_EQ(symlink("/volume2/d/f", "/volume2/lf"), 0);
    EXPECT_EQ(TERVBackupCleanDirArchiveBit("/volume2/ld"), -1);
    EXPECT_EQ(TERVBackupCleanFileArchiveBit("/volume2/lf"), -1);
    for (const char *p : {"/volume2/d", "/volume2/d/f"}) {
        EXPECT_EQ(smb_stand_in::Bits(p) & TERVST_SMB_ARCHIVE, static_cast<uint32_t>(TERVST_SMB_ARCHIVE)) << p;
    }
    // The descriptor has to stay open during the call, because the path made from it names the
    // object through it.
    tlibc::Fd held(open("/volume2/d/f", O_RDONLY | O_CLOEXEC));
    ASSERT_GE(held.get(), 0);
    EXPECT_EQ(TERVBackupCleanFileArchiveBit(tlibc::FdPath(held.get()).c_str()), 0);
    EXPECT_EQ(smb_stand_in::Bits("/volume2/d/f") & TERVST_SMB_ARCHIVE, 0u);
}

// Sector 16064 of 512 bytes starts at byte 8224768, the offset written below. The marker is 15
// characters and a zero byte, so 16 bytes decide; what follows them is ignored.
TEST(BackupDiskMarker, MarkerAndItsZeroByteAtSector16064)
{
    txmtest::AttachDisk("/dev/sdq", 16);
    struct Case {
        // The lengths are given because the bytes contain zeros, at which a plain literal would
        // end. The first row is 15 + 1 + 4 = 20 bytes and passes. The others fail on a 16th byte
        // that is not zero, on a missing last letter, and on zeros throughout.
        std::string bytes;
        int result;
    } cases[] = {
        {std::string("U6S5B4B3K2P1M0G\0rest", 20), 0},
        {"U6S5B4B3K2P1M0GX", -1},
        {std::string("U6S5B4B3K2P1M0\0\0", 16), -1},
        {std::string(16, '\0'), -1},
    };
    for (const auto &c : cases) {
        int fd = open("/dev/sdq", O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, c.bytes.data(), c.bytes.size(), 8224768), static_cast<ssize_t>(c.bytes.size()));
        // Flushed and closed before the check, which is given the disk's name and not this
        // descriptor.
        fsync(fd);
        close(fd);
        char buf[512];
        EXPECT_EQ(TERVBackupDiskMarkerCheck("sdq", buf), c.result) << c.bytes;
    }
    char buf[512];
    EXPECT_EQ(TERVBackupDiskMarkerCheck("sdz", buf), -1);
    EXPECT_EQ(TERVBackupDiskMarkerCheck(nullptr, buf), -1);
    EXPECT_EQ(TERVBackupDiskMarkerCheck("sdq", nullptr), -1);
}

}  // namespace
