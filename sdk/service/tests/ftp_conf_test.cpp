// FTP and SFTP settings, chroot users and the SFTP reload.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "terv_ftp.h"
#include "tlibc_szlist.h"
#include "txm_stand_in.h"
#include "txm_test.h"

namespace {

using Lines = std::vector<std::string>;

// Replaces the whole settings file, so keys from an earlier call do not carry over.
void Settings(const std::string &text)
{
    txmtest::WriteFile("/etc/tervinfo.conf", text);
}

// Reads the list without a null check, so callers make sure that there is a list first.
Lines Items(const TLIB_SZLIST *list)
{
    Lines out;
    for (int i = 0; i < list->nItem; ++i) out.emplace_back(TLIBCSzListGet(list, i));
    return out;
}

TEST(FtpConf, ReadsTheRecordWithItsDefaults)
{
    Settings("ftpanonymousroot=\"/volume1/pub\"\nftplowport=\"55536\"\nftphighport=\"55600\"\n"
             "ftpanonymouslogin=\"YES\"\nftp_enable_fxp=\"YES\"\nftpmaxuploadrate=\"512\"\nftpUserChroot=\"yes\"\n");
    TERV_FTP_CONF conf;
    ASSERT_EQ(TERVFTPConfGet(&conf), 0);
    // The settings have no ftpport, so this is the default.
    EXPECT_STREQ(conf.port, "21");
    EXPECT_STREQ(conf.anonymous_root, "/volume1/pub");
    EXPECT_EQ(conf.pasv_low_port, 55536);
    EXPECT_EQ(conf.pasv_high_port, 55600);
    // This switch accepts "YES" in capitals, unlike ftp_enable_fxp below, which has the same text
    // in the file.
    EXPECT_EQ(conf.anonymous_login, 1);
    EXPECT_EQ(conf.fxp, 0);  // byte-exact "yes" only
    EXPECT_EQ(conf.max_upload_rate, 512);
    EXPECT_EQ(conf.user_chroot, 1);
    EXPECT_EQ(conf.ssl_mode, 0);  // FTP off

    txmtest::RemoveAll("/etc/tervinfo.conf");
    // A missing settings file is a failure; the defaults apply only to keys missing from a file
    // that exists.
    EXPECT_EQ(TERVFTPConfGet(&conf), -1);
}

TEST(FtpConf, TlsModeFollowsTheSwitchAndTheOlderKey)
{
    // The modes are 0 for no TLS, 1 for plain only, 2 for TLS only and 3 for both. With runftpd
    // off the mode is 0 whatever the keys say. ftpenablessl wins over ftponlyssl: "onlysecure"
    // with ftponlyssl "no" gives 2, not 3. An unknown ftpenablessl gives 0 and does not fall
    // through to the older key, which counts only when the newer one is absent.
    struct Case {
        std::string settings;
        int mode;
    } cases[] = {
        {"runftpd=\"yes\"\nftpenablessl=\"BOTH\"\n", 3},
        {"runftpd=\"no\"\nftpenablessl=\"BOTH\"\n", 0},
        {"runftpd=\"yes\"\nftpenablessl=\"nosecure\"\n", 1},
        {"runftpd=\"yes\"\nftpenablessl=\"onlysecure\"\nftponlyssl=\"no\"\n", 2},
        {"runftpd=\"yes\"\nftpenablessl=\"other\"\n", 0},
        {"runftpd=\"yes\"\nftponlyssl=\"yes\"\n", 2},
        {"runftpd=\"yes\"\nftponlyssl=\"no\"\n", 3},
        {"runftpd=\"yes\"\n", 3},
    };
    for (const auto &c : cases) {
        Settings(c.settings);
        TERV_FTP_CONF conf;
        ASSERT_EQ(TERVFTPConfGet(&conf), 0);
        EXPECT_EQ(conf.ssl_mode, c.mode) << c.settings;
    }
}

TEST(FtpConf, TimeOutOutsideItsRangeFallsBackWithALogLine)
{
    // The accepted range is 1 to 7200, so 0 and 7201 lie just outside it. Text that is no number
    // is treated like a value out of range. An empty value also gives 300, but without the log
    // line.
    struct Case {
        std::string value;
        int seconds;
        bool logged;
    } cases[] = {
        {"0", 300, true}, {"7201", 300, true}, {"abc", 300, true}, {"7200", 7200, false},
        {"1", 1, false},  {"", 300, false},
    };
    for (const auto &c : cases) {
        Settings("ftptimeout=\"" + c.value + "\"\n");
        // The log is cleared for each case; otherwise the line from an earlier bad value would
        // make a later good one look logged.
        txmtest::SyslogClear();
        EXPECT_EQ(TERVFTPTimeoutGet(), c.seconds) << c.value;
        EXPECT_EQ(txmtest::SyslogContains("is out of range, set it to default value to run ftpd."), c.logged)
            << c.value;
    }
}

TEST(FtpConf, DefaultPassiveRangeGrowsWithTheServices)
{
    int ports[2] = {};
    txmtest::WriteFile("/etc.defaults/tervinfo.conf", "maxservices=\"64\"\n");
    ASSERT_EQ(TERVFTPDefaultPasvPortGet(ports), 0);
    EXPECT_EQ(ports[0], 55536);
    // 64 services give four ports, 55536 to 55539. With no maxservices the range has eight and
    // ends at 55543, the same default range that the firewall's ftp row lists.
    EXPECT_EQ(ports[1], 55539);
    txmtest::WriteFile("/etc.defaults/tervinfo.conf", "");
    ASSERT_EQ(TERVFTPDefaultPasvPortGet(ports), 0);
    EXPECT_EQ(ports[1], 55543);
    EXPECT_EQ(TERVFTPDefaultPasvPortGet(nullptr), -1);
}

TEST(FtpConf, ChrootUsersKeepDomainUsersOnlyWithDomainHomes)
{
    // The file has a comment, an empty line and a last line without a line break. None of these
    // may add a user or lose one.
    txmtest::WriteFile(TERV_FTP_CHROOT_CONF, "# confined\nbob\n\nCORP\\ann\nalice");
    for (bool homes : {false, true}) {
        Settings(homes ? "enableduserhome=\"yes\"\n" : "enableduserhome=\"no\"\n");
        TLIB_SZLIST *list = TLIBCSzListAlloc(512);
        ASSERT_NE(list, nullptr);
        // The names come back sorted, not in file order, and without regard to case: by bytes
        // "CORP\ann" would stand before "alice". The domain user appears only when domain homes
        // are on.
        const Lines want = homes ? Lines{"alice", "bob", "CORP\\ann"} : Lines{"alice", "bob"};
        EXPECT_EQ(TERVFTPChrootUserEnum(&list), static_cast<int>(want.size()));
        EXPECT_EQ(Items(list), want);
        // The names are sorted, yet the list itself must be left in unsorted mode.
        EXPECT_EQ(list->sortMode, TLIBC_SZLIST_SORT_NONE);
        TLIBCSzListFree(list);
    }
    txmtest::RemoveAll(TERV_FTP_CHROOT_CONF);
    TLIB_SZLIST *list = TLIBCSzListAlloc(512);
    // No chroot file means no confined users, which is 0 and not an error.
    EXPECT_EQ(TERVFTPChrootUserEnum(&list), 0);
    TLIBCSzListFree(list);
    EXPECT_EQ(TERVFTPChrootUserEnum(nullptr), -1);
}

TEST(SftpConf, TakesTheFtpSettingsAndItsOwnPort)
{
    Settings("runsftp=\"YES\"\nftpanonymousroot=\"/volume1/pub\"\nftpxferlog=\"yes\"\n");
    txmtest::WriteFile(TERV_FTP_CHROOT_CONF, "bob\n");
    // The record starts zeroed, so its pointers are null before the call fills them.
    TERV_SFTP_CONF conf{};
    // The two flags are combined, and each one asks for its own part of the record.
    ASSERT_EQ(TERVFTPSftpConfGet(TERV_SFTP_CONF_SETTINGS | TERV_SFTP_CONF_CHROOT_USERS, &conf), 0);
    EXPECT_EQ(conf.enabled, 0);  // "runsftp" is byte-exact
    // There is no sftpPort in the settings, so the port falls back to 22.
    EXPECT_EQ(conf.port, 22);
    EXPECT_EQ(conf.xfer_log, 1);
    ASSERT_NE(conf.anonymous_root, nullptr);
    EXPECT_STREQ(conf.anonymous_root, "/volume1/pub");
    ASSERT_NE(conf.chroot_users, nullptr);
    EXPECT_EQ(Items(conf.chroot_users), Lines{"bob"});
    TERVFTPSftpConfFree(&conf);
    // Freeing also sets the pointers to null, so the record holds no stale pointer afterwards.
    EXPECT_EQ(conf.anonymous_root, nullptr);
    EXPECT_EQ(conf.chroot_users, nullptr);
    EXPECT_EQ(TERVFTPSftpConfGet(TERV_SFTP_CONF_SETTINGS, nullptr), -1);
}

TEST(SftpService, ReloadReachesOnlyTheInternalSftpProcesses)
{
    txmtest::PlaceStandIn("/usr/terv/bin/tervsshdutils");
    // Of the three processes only this one should match. The listener has the "sftpd:" title but
    // not "internal-sftp", and the sshd has "internal-sftp" on its command line but not the title,
    // so neither text is enough alone.
    txmtest::StandInDaemon session({"sftpd: bob@internal-sftp"}, "/var/run/sftp-bob.pid");
    txmtest::StandInDaemon listener({"sftpd: listener"}, "/var/run/sftp-listener.pid");
    txmtest::StandInDaemon sshd({"/usr/sbin/sshd -o internal-sftp"}, "/var/run/sshd.pid");

    Settings("runsftp=\"yes\"\nsftpPort=\"2222\"\n");
    EXPECT_EQ(TERVFTPSftpService(TERV_SFTP_RELOAD), 0);
    EXPECT_EQ(session.Signals(), std::vector<int>{SIGHUP});
    EXPECT_EQ(listener.Signals(), std::vector<int>{});
    EXPECT_EQ(sshd.Signals(), std::vector<int>{});
    // On a port of its own, SFTP is signalled directly and the SSH tool must not run.
    EXPECT_TRUE(txmtest::StandInCalls("/usr/terv/bin/tervsshdutils").empty());

    // On port 22 the SSH server's tool does it.
    Settings("runsftp=\"yes\"\nsftpPort=\"22\"\n");
    EXPECT_EQ(TERVFTPSftpService(TERV_SFTP_RELOAD), 0);
    auto calls = txmtest::StandInCalls("/usr/terv/bin/tervsshdutils");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, (Lines{"--hup", "sftpd"}));
    EXPECT_EQ(session.Signals(), std::vector<int>{SIGHUP});
    txmtest::AnswerStandIn("/usr/terv/bin/tervsshdutils", {}, {{.status = 1}});
    // Here the tool's exit status counts, unlike the script actions, where a script that ran is
    // enough.
    EXPECT_EQ(TERVFTPSftpService(TERV_SFTP_RELOAD), -1);
}

TEST(SftpService, ScriptActionsFailWhenTheScriptCannotRun)
{
    const std::string script = "/usr/terv/etc/rc.d/S99sftpd.sh";
    txmtest::PlaceStandIn(script);
    txmtest::AnswerStandIn(script, {}, {{.status = 1}});
    // The script exits with 1 and the call still succeeds, because the result only says whether
    // the script could be run.
    EXPECT_EQ(TERVFTPSftpService(TERV_SFTP_RESTART), 0);  // it ran
    EXPECT_EQ(txmtest::StandInCalls(script).back().args, Lines{"restart"});
    // 9 is not a known action and is refused.
    EXPECT_EQ(TERVFTPSftpService(9), -1);
    txmtest::RemoveAll(script);
    EXPECT_EQ(TERVFTPSftpService(TERV_SFTP_START), -1);
}

TEST(FtpService, SwitchWritesTheKeyAndRunsTheScript)
{
    const std::string script = "/usr/terv/etc/rc.d/S99ftpd.sh";
    txmtest::PlaceStandIn(script);
    // Whether the server runs is looked up in the process list, so the test needs a listing to
    // read.
    txmtest::PlaceProcessListing();
    Settings("runftpd=\"no\"\n");
    EXPECT_EQ(TERVServiceFTPIsEnabled(), 0);
    ASSERT_EQ(TERVServiceFTPEnable(1), 0);
    EXPECT_EQ(txmtest::ReadFile("/etc/tervinfo.conf"), "runftpd=\"yes\"\n");
    EXPECT_EQ(txmtest::StandInCalls(script).back().args, Lines{"start"});
    EXPECT_EQ(TERVServiceFTPIsEnabled(), 1);
    EXPECT_EQ(TERVServiceFTPIsRunning(), 0);
    {
        txmtest::StandInDaemon ftpd({"/usr/sbin/ftpd"}, "/var/run/ftpd.pid");
        EXPECT_EQ(TERVServiceFTPIsRunning(), 1);
    }
    // The switch takes 0 or 1; other numbers are refused.
    EXPECT_EQ(TERVServiceFTPEnable(2), -1);
    txmtest::RemoveAll(script);
    EXPECT_EQ(TERVServiceFTPEnable(0), -1);
    // The key is written before the script runs, so a script that fails leaves the new setting in
    // place.
    EXPECT_EQ(TERVServiceFTPIsEnabled(), 0);  // the key was still written
}

}  // namespace
