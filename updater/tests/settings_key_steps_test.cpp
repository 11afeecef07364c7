// The migration steps that change keys of the settings files or remove
// files the new build no longer uses.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "err_messages.h"
#include "txm_fault.h"
#include "txm_test.h"
#include "updt_settings_key_steps.h"

namespace {

// Calls the migration steps one at a time on small settings files and compares the return value,
// the file afterwards and the logged errors. The tables hold one starting state per row; a round
// puts that state in place, runs the step and compares, so leftovers of one round must not reach
// the next. Failures are provoked with directories in place of files, read-only directories,
// failing system calls and a limit on file size. The last test runs the whole updater instead, to
// show which steps its event includes.
const std::string kInfo = "/etc/tervinfo.conf";
const std::string kDefaults = "/etc.defaults/tervinfo.conf";

// Each message must begin with its expected text (the rest is error state).
void ExpectMessagesStartWith(const std::vector<std::string> &expected)
{
    auto lines = ErrMessages();
    // A wrong count ends this helper only, and the calling test goes on; it also keeps the loop
    // from reading past the end of the expected texts.
    ASSERT_EQ(lines.size(), expected.size()) << testing::PrintToString(lines);
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].rfind(expected[i], 0), 0u) << lines[i];
}

// The messages that mention any of the words, in order.
std::vector<std::string> MessagesWith(const std::vector<std::string> &words)
{
    std::vector<std::string> out;
    for (const auto &m : ErrMessages()) {
        for (const auto &w : words) {
            if (m.find(w) != std::string::npos) {
                out.push_back(m);
                // A message that holds two of the words is still taken once.
                break;
            }
        }
    }
    return out;
}

class SettingsKeySteps : public testing::Test {
protected:
    // Messages from before the test would break the comparisons of the whole log. Tests that
    // compare the log in each round of a table clear it there again.
    void SetUp() override { txmtest::SyslogClear(); }
};

TEST_F(SettingsKeySteps, TruncateDpkgStatusEmptiesOrCreatesTheFile)
{
    const std::string status = "/var/lib/dpkg/status";
    txmtest::WriteFile(status, "Package: old\nStatus: install ok installed\n");
    EXPECT_EQ(MigrateTruncateDpkgStatus(), 0);
    EXPECT_EQ(txmtest::ReadFile(status), "");

    // A missing file is no failure, as the step creates it; only a missing folder, tried further
    // down, makes it return -1.
    txmtest::RemoveAll(status);
    EXPECT_EQ(MigrateTruncateDpkgStatus(), 0);
    ASSERT_TRUE(tlibc::ExistsNoFollow(status));
    EXPECT_EQ(txmtest::ReadFile(status), "");
    EXPECT_TRUE(ErrMessages().empty());

    txmtest::RemoveAll("/var/lib/dpkg");
    EXPECT_EQ(MigrateTruncateDpkgStatus(), -1);
    EXPECT_EQ(ErrMessages(), std::vector<std::string>{
                                 "Failed to truncate the file [/var/lib/dpkg/status] [No such file or directory]"});
}

TEST_F(SettingsKeySteps, SataDeepSleepKeysGoOnlyWhereTheDefaultsLackThem)
{
    // Both keys are present in the live file, so each round shows whether they go together or stay
    // together.
    const std::string live = "sata_deep_sleep_en=\"yes\"\nsatadeepsleeptimer=\"10\"\nhostname=\"nas\"\n";
    struct Case {
        const char *name;
        const char *defaults;  // null: no defaults file
        std::string after;
    };
    // The defaults never mention satadeepsleeptimer, yet it is kept or dropped along with
    // sata_deep_sleep_en: that one key decides for both. Without a defaults file nothing is known
    // about the model, and the live file is left alone.
    const Case cases[] = {
        {"model has the key", "sata_deep_sleep_en=\"no\"\n", live},
        // A value too long for the reader is still a key the model has.
        {"unreadable default", "sata_deep_sleep_en=\"enabled\"\n", live},
        {"no defaults file", nullptr, live},
        {"model lacks the key", "maxlanport=\"2\"\n", "hostname=\"nas\"\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        txmtest::RemoveAll(kDefaults);
        if (c.defaults) txmtest::WriteFile(kDefaults, c.defaults);
        txmtest::WriteFile(kInfo, live);
        EXPECT_EQ(MigrateSataDeepSleepKeys(), 0);
        EXPECT_EQ(txmtest::ReadFile(kInfo), c.after);
    }
    // The log is not cleared between the rounds, so this covers all four cases at once.
    EXPECT_TRUE(ErrMessages().empty());

    // A settings file that cannot be opened is logged once per key.
    txmtest::RemoveAll(kInfo);
    // The defaults are still those of the last row, which lack the key, so the step does try to
    // remove both. Another row at the end of the table could make this part test nothing. The step
    // returns 0 although neither removal worked.
    EXPECT_EQ(MigrateSataDeepSleepKeys(), 0);
    EXPECT_EQ(ErrMessages(), (std::vector<std::string>{"Failed to TLIBCFiIleRemoveKey: sata_deep_sleep_en",
                                                       "Failed to TLIBCFileRemoveKey: satadeepsleeptimer"}));
}

TEST_F(SettingsKeySteps, MaxLanPortIsCopiedFromTheDefaults)
{
    txmtest::WriteFile(kDefaults, "maxlanport=\"4\"\n");
    // The live value differs from the default, so the test shows that an existing value is
    // replaced and not merely that a missing one is added.
    txmtest::WriteFile(kInfo, "hostname=\"nas\"\nmaxlanport=\"1\"\n");
    EXPECT_EQ(MigrateCheckInfoMaxLanPort(), 0);
    EXPECT_EQ(txmtest::ReadFile(kInfo), "hostname=\"nas\"\nmaxlanport=\"4\"\n");
    // Success is logged through the same channel as errors, so a good run leaves exactly this one
    // message.
    EXPECT_EQ(ErrMessages(), std::vector<std::string>{"[MigrateCheckInfoMaxLanPort] Success !"});
}

TEST_F(SettingsKeySteps, MaxLanPortFailuresAreLoggedWithTheErrorState)
{
    struct Case {
        const char *name;
        const char *defaults;
        bool liveIsDirectory;
        std::string firstLine;  // up to the error state
    };
    // The first row fails on reading the defaults, the second on writing the settings. A missing
    // key has a definite code, 0x2000, whereas the code of a refused write is left open after
    // "0x".
    const Case cases[] = {
        {"absent in the defaults", "hostname=\"x\"\n", false,
         "[MigrateCheckInfoMaxLanPort] failed to get maxlanport from /etc.defaults/tervinfo.conf errno=[0x2000 "},
        {"settings file unwritable", "maxlanport=\"4\"\n", true,
         "[MigrateCheckInfoMaxLanPort] failed to set maxlanport(4) into /etc/tervinfo.conf errno=[0x"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        txmtest::SyslogClear();
        // The path may hold a file or a directory from the round before, and a directory there
        // would spoil a row that needs none.
        txmtest::RemoveAll(kInfo);
        txmtest::WriteFile(kDefaults, c.defaults);
        // A directory at the settings path lets the read of the defaults succeed and makes only
        // the write fail.
        if (c.liveIsDirectory) txmtest::MakeDirs(kInfo);
        EXPECT_EQ(MigrateCheckInfoMaxLanPort(), -1);
        // The step's own lines; the core writer may log why it refused the file.
        const auto lines = MessagesWith({"[MigrateCheckInfoMaxLanPort]"});
        // Two lines are due: the first tells which half failed, the second closes the step with
        // "Failed !".
        ASSERT_EQ(lines.size(), 2u) << testing::PrintToString(lines);
        EXPECT_EQ(lines[0].rfind(c.firstLine, 0), 0u) << lines[0];
        EXPECT_EQ(lines[1].rfind("[MigrateCheckInfoMaxLanPort] Failed !", 0), 0u) << lines[1];
    }
}

TEST_F(SettingsKeySteps, ConfiguredIsSetToNoUnlessAnInstallationMarkerExists)
{
    struct Case {
        const char *name;
        const char *file;  // created as a regular file
        const char *dir;   // created as a directory
        std::string after;
    };
    const std::string before = "configured=\"yes\"\n";
    // Either marker alone is enough to keep the setting. It has to be a regular file: the
    // directory of the same name in the last row counts as no marker.
    const Case cases[] = {
        {"no marker", nullptr, nullptr, "configured=\"no\"\n"},
        {"web installation", "/.WEBINST_OK", nullptr, before},
        {"group installation", "/.GRINST_OK", nullptr, before},
        {"marker that is a directory", nullptr, "/.WEBINST_OK", "configured=\"no\"\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        txmtest::SyslogClear();
        // Both markers go first, since one left by the row before would keep the setting and hide
        // a failure.
        txmtest::RemoveAll("/.WEBINST_OK");
        txmtest::RemoveAll("/.GRINST_OK");
        if (c.file) txmtest::WriteFile(c.file, "");
        if (c.dir) txmtest::MakeDirs(c.dir);
        txmtest::WriteFile(kInfo, before);
        EXPECT_EQ(MigrateSetConfigureToNo(), 0);
        EXPECT_EQ(txmtest::ReadFile(kInfo), c.after);
        std::vector<std::string> logged;
        // The step reports only a change it made; with a marker present it must stay silent.
        if (c.after != before) logged = {"[MigrateSetConfigureToNo] Success to set 'configured' of /etc/tervinfo.conf to no"};
        EXPECT_EQ(MessagesWith({"MigrateSetConfigureToNo"}), logged);
    }
}

TEST_F(SettingsKeySteps, ConfiguredThatCannotBeWrittenFails)
{
    txmtest::MakeDirs(kInfo);
    EXPECT_EQ(MigrateSetConfigureToNo(), -1);
    EXPECT_EQ(MessagesWith({"MigrateSetConfigureToNo"}),
              std::vector<std::string>{"[MigrateSetConfigureToNo] Failed to set 'configured' of /etc/tervinfo.conf to no"});
}

TEST_F(SettingsKeySteps, ObsoleteFilesAreRemoved)
{
    // The two steps do the same work but word their failures differently, so each row carries its
    // own text.
    struct Step {
        int (*fn)();
        const char *name;
        std::string path;
        std::string failure;
    };
    const Step steps[] = {
        {UpdateUnlinkManUtil, "UpdateUnlinkManUtil", "/usr/terv/etc/manutil.conf",
         "Failed to update [/usr/terv/etc/manutil.conf], errno=Is a directory"},
        {UpdateUnlinkOldPHPConf, "UpdateUnlinkOldPHPConf", "/usr/terv/etc/php.ini",
         "Failed to remove /usr/terv/etc/php.ini, errno=(Is a directory)"},
    };
    enum Fixture { kFile, kMissing, kDirectory };
    for (const auto &s : steps) {
        for (Fixture f : {kFile, kMissing, kDirectory}) {
            SCOPED_TRACE(std::string(s.name) + " fixture " + std::to_string(f));
            txmtest::SyslogClear();
            txmtest::RemoveAll(s.path);
            // The folder is made again after the removal, so kMissing means a missing file in an
            // existing folder.
            txmtest::MakeDirs("/usr/terv/etc");
            if (f == kFile) txmtest::WriteFile(s.path, "old=1\n");
            // Writing a file below the path turns the path itself into a directory that is not
            // empty, which the step cannot unlink.
            if (f == kDirectory) txmtest::WriteFile(s.path + "/x", "");
            const int rc = f == kDirectory ? -1 : 0;
            EXPECT_EQ(s.fn(), rc);
            // The path may remain only where the removal failed; a missing file counts as done and
            // gives 0.
            EXPECT_EQ(tlibc::ExistsNoFollow(s.path), f == kDirectory);
            std::vector<std::string> logged;
            if (f == kDirectory) logged.push_back(s.failure);
            // The closing line with the result comes in each fixture, after the failure if there
            // is one, for example "UpdateUnlinkManUtil, err: 0".
            logged.push_back(std::string(s.name) + ", err: " + std::to_string(rc));
            EXPECT_EQ(ErrMessages(), logged);
        }
    }
}

// The two renames of the time-synchronisation switch.
TEST_F(SettingsKeySteps, NtpKeysAreRenamed)
{
    struct Case {
        const char *name;
        int (*fn)();
        std::string before;
        std::string after;
        std::vector<std::string> logged;  // up to any error state
    };
    // The new key goes to the end of the file and the old line disappears: run_ntpdate stood
    // between hostname and timezone, and run_ntpd comes after timezone. The second step copies the
    // value of run_ntpd to run_ntp_client but sets run_ntp_server to "no" whatever it was before.
    // Without run_ntpd no client key is made, yet the server key is still written. A missing old
    // key is logged and the result stays 0.
    const Case cases[] = {
        {"ntpdate to ntpd", UpdateNtpToNtpd, "hostname=\"nas\"\nrun_ntpdate=\"yes\"\ntimezone=\"UTC\"\n",
         "hostname=\"nas\"\ntimezone=\"UTC\"\nrun_ntpd=\"yes\"\n", {"updater: UpdateNtpToNtpd, err=0"}},
        {"no ntpdate", UpdateNtpToNtpd, "hostname=\"nas\"\n", "hostname=\"nas\"\n",
         {"Failed to get run_ntpdate in /etc/tervinfo.conf.[0x2000 ", "updater: UpdateNtpToNtpd, err=0"}},
        // A second run finds nothing to rename and keeps the new key.
        {"ntpdate already renamed", UpdateNtpToNtpd, "run_ntpd=\"yes\"\n", "run_ntpd=\"yes\"\n",
         {"Failed to get run_ntpdate in /etc/tervinfo.conf.[0x2000 ", "updater: UpdateNtpToNtpd, err=0"}},
        {"ntpd to client and server", UpdateNtpClientServerKeys, "run_ntpd=\"yes\"\nhostname=\"nas\"\n",
         "hostname=\"nas\"\nrun_ntp_client=\"yes\"\nrun_ntp_server=\"no\"\n", {}},
        {"server switch is reset", UpdateNtpClientServerKeys, "run_ntpd=\"no\"\nrun_ntp_server=\"yes\"\n",
         "run_ntp_server=\"no\"\nrun_ntp_client=\"no\"\n", {}},
        {"no ntpd", UpdateNtpClientServerKeys, "hostname=\"nas\"\n", "hostname=\"nas\"\nrun_ntp_server=\"no\"\n",
         {"Failed to get run_ntpd in /etc/tervinfo.conf. [0x2000 "}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        txmtest::SyslogClear();
        txmtest::WriteFile(kInfo, c.before);
        EXPECT_EQ(c.fn(), 0);
        EXPECT_EQ(txmtest::ReadFile(kInfo), c.after);
        ExpectMessagesStartWith(c.logged);
    }
}

// Settings that cannot be opened or read are no missing key: the rename
// fails with the error state logged and moves nothing, and the server
// switch is still written. A missing file is only logged.
TEST_F(SettingsKeySteps, NtpRenamesFailWhenTheSettingsCannotBeRead)
{
    struct Case {
        const char *name;
        int (*fn)();
        const char *call;  // its first call on the settings fails; none: the file is missing
        std::string before;
        int result;
        std::string after;
        std::vector<std::string> logged;
    };
    // A failed open and a missing file log the same code, 0x0900, so only the result tells them
    // apart: -1 for the first, 0 for the second. A failed read logs 0x0A00. In the run_ntpd rows
    // the old key stays and the server key is still added, as only the first call fails and later
    // ones work. With no file at all, that write creates one.
    const Case cases[] = {
        {"ntpdate, open fails", UpdateNtpToNtpd, "openat", "run_ntpdate=\"yes\"\n", -1, "run_ntpdate=\"yes\"\n",
         {"Failed to get run_ntpdate in /etc/tervinfo.conf.[0x0900 ", "updater: UpdateNtpToNtpd, err=-1"}},
        {"ntpdate, read fails", UpdateNtpToNtpd, "read", "run_ntpdate=\"yes\"\n", -1, "run_ntpdate=\"yes\"\n",
         {"Failed to get run_ntpdate in /etc/tervinfo.conf.[0x0A00 ", "updater: UpdateNtpToNtpd, err=-1"}},
        {"ntpdate, no file", UpdateNtpToNtpd, nullptr, "", 0, "",
         {"Failed to get run_ntpdate in /etc/tervinfo.conf.[0x0900 ", "updater: UpdateNtpToNtpd, err=0"}},
        {"ntpd, open fails", UpdateNtpClientServerKeys, "openat", "run_ntpd=\"yes\"\n", -1,
         "run_ntpd=\"yes\"\nrun_ntp_server=\"no\"\n", {"Failed to get run_ntpd in /etc/tervinfo.conf. [0x0900 "}},
        {"ntpd, read fails", UpdateNtpClientServerKeys, "read", "run_ntpd=\"yes\"\n", -1,
         "run_ntpd=\"yes\"\nrun_ntp_server=\"no\"\n", {"Failed to get run_ntpd in /etc/tervinfo.conf. [0x0A00 "}},
        {"ntpd, no file", UpdateNtpClientServerKeys, nullptr, "", 0, "run_ntp_server=\"no\"\n",
         {"Failed to get run_ntpd in /etc/tervinfo.conf. [0x0900 "}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        txmtest::SyslogClear();
        // The rows without a call need the file to be absent, and the others write it anew below.
        txmtest::RemoveAll(kInfo);
        int result = 0;
        if (c.call == nullptr) {
            result = c.fn();
        } else {
            txmtest::WriteFile(kInfo, c.before);
            // Only the first matching call on the settings file gets EIO. The step's result comes
            // back through the saved value and is read only after the checks below.
            const txmtest::FaultRun run = txmtest::RunFailingCall(
                {c.call, "EIO", kInfo}, 1, [&] { return txmtest::SaveResult{c.fn(), 0}; });
            // A fault that was never reached would mean the step ran undisturbed, and the row
            // would prove nothing about failures.
            ASSERT_TRUE(run.reached);
            ASSERT_EQ(run.signal, 0);
            result = run.saved.result;
        }
        EXPECT_EQ(result, c.result);
        // A missing file is compared as an empty text, because ReadFile() should be asked only for
        // a file that exists.
        EXPECT_EQ(tlibc::ExistsNoFollow(kInfo) ? txmtest::ReadFile(kInfo) : "", c.after);
        ExpectMessagesStartWith(c.logged);
    }
}

// While it lives, no file may grow beyond `bytes`: a rewrite that adds a
// line fails, one that drops a line still works.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &old_);
        // Going over the limit raises SIGXFSZ, which by default ends the process. Ignored, the
        // write fails with an error instead, which is what the step has to handle, so this must
        // come before the limit is set.
        oldHandler_ = signal(SIGXFSZ, SIG_IGN);
        rlimit lim = old_;
        // Only the soft limit is lowered. The hard one stays, so the destructor can raise the
        // limit again without special rights.
        lim.rlim_cur = bytes;
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) throw std::runtime_error(std::string("setrlimit: ") + strerror(errno));
    }
    ~FileSizeLimit()
    {
        // The limit is lifted before the old signal handling returns, so no write can meet the
        // limit with the default action in force.
        setrlimit(RLIMIT_FSIZE, &old_);
        signal(SIGXFSZ, oldHandler_);
    }
    // A copy would restore the limit and the handler a second time, perhaps while another object
    // still relies on them.
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit old_{};
    sighandler_t oldHandler_{};
};

TEST_F(SettingsKeySteps, NtpRenamesKeepTheOldKeyWhenTheNewOneCannotBeWritten)
{
    struct Case {
        const char *name;
        int (*fn)();
        std::string before;
        std::vector<std::string> logged;
    };
    // The client and the server key are tried independently: the second row expects a message for
    // each, so a failure of the first does not stop the second. The last row reaches only the
    // server key, as there is no value to copy.
    const Case cases[] = {
        {"ntpdate to ntpd", UpdateNtpToNtpd, "run_ntpdate=\"yes\"\n",
         {"Failed to add run_ntpd in /etc/tervinfo.conf.[0x", "updater: UpdateNtpToNtpd, err=-1"}},
        {"ntpd to client and server", UpdateNtpClientServerKeys, "run_ntpd=\"yes\"\n",
         {"Failed to add run_ntp_client in /etc/tervinfo.conf. [0x",
          "Failed to add run_ntp_server in /etc/tervinfo.conf. [0x"}},
        {"no ntpd, server switch unwritable", UpdateNtpClientServerKeys, "hostname=\"nas\"\n",
         {"Failed to get run_ntpd in /etc/tervinfo.conf. [0x2000 ",
          "Failed to add run_ntp_server in /etc/tervinfo.conf. [0x"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        txmtest::SyslogClear();
        txmtest::WriteFile(kInfo, c.before);
        {
            // The limit is the present size of the file. With run_ntpdate="yes" and its newline
            // that is 18 bytes; adding run_ntpd="yes" needs 15 more, so the write must fail. The
            // block ends the limit before the checks.
            FileSizeLimit limit(c.before.size());
            EXPECT_EQ(c.fn(), -1);
        }
        // The file must be unchanged to the byte: the old key is removed only after the new one is
        // written, and a failed write leaves no partial file.
        EXPECT_EQ(txmtest::ReadFile(kInfo), c.before);
        ExpectMessagesStartWith(c.logged);
    }
}

std::string WarningKeys(const char *usb, const char *sd, const char *esata, const char *usbPart, const char *sdPart,
                        const char *esataPart)
{
    std::string out;
    auto line = [&out](const char *key, const char *value) {
        // A null value leaves the whole line out, which is how a row describes a missing key.
        if (value) out += std::string(key) + "=\"" + value + "\"\n";
    };
    line("usb_disk_warning_percent", usb);
    line("sdcard_warning_percent", sd);
    line("esata_disk_warning_percent", esata);
    line("usb_partition_warning_percent", usbPart);
    line("sdcard_partition_warning_percent", sdPart);
    line("esata_partition_warning_percent", esataPart);
    return out;
}

TEST_F(SettingsKeySteps, WarningPercentKeysRotate)
{
    struct Case {
        const char *name;
        std::string before;
        int rc;
        std::string after;
        std::vector<std::string> logged;
    };
    // Within each group of three, USB takes the SD card value, SD card the eSATA value and eSATA
    // the old USB value: 1, 2, 3 becomes 2, 3, 1 and 4, 5, 6 becomes 5, 6, 4. The disk group is
    // done before the partition group and is not undone, so a missing USB partition key fails the
    // step with the disk keys already moved.
    const Case cases[] = {
        {"all keys", WarningKeys("1", "2", "3", "4", "5", "6"), 0, WarningKeys("2", "3", "1", "5", "6", "4"), {}},
        // The USB key already has the SD card value when the eSATA one is found missing.
        {"no eSATA disk key", WarningKeys("1", "2", nullptr, "4", "5", "6"), -1,
         WarningKeys("2", "2", nullptr, "4", "5", "6"),
         {"Failed to get key esata_disk_warning_percent from file /etc/tervinfo.conf."}},
        {"no USB partition key", WarningKeys("1", "2", "3", nullptr, "5", "6"), -1,
         WarningKeys("2", "3", "1", nullptr, "5", "6"),
         {"Failed to get key usb_partition_warning_percent from file /etc/tervinfo.conf."}},
        {"no settings file", "", -1, "",
         {"Failed to get key usb_disk_warning_percent from file /etc/tervinfo.conf."}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        txmtest::SyslogClear();
        txmtest::RemoveAll(kInfo);
        // An empty starting text means no file at all, not an empty one.
        if (!c.before.empty()) txmtest::WriteFile(kInfo, c.before);
        EXPECT_EQ(UpdateWarningPercentKeys(), c.rc);
        if (!c.before.empty()) {
            EXPECT_EQ(txmtest::ReadFile(kInfo), c.after);
        }
        EXPECT_EQ(ErrMessages(), c.logged);
    }

    txmtest::SyslogClear();
    const std::string before = WarningKeys("1", "2", "3", "4", "5", "6");
    txmtest::WriteFile(kInfo, before);
    {
        // The keys can be read but the rewrite is refused. The step stops at the first key, so one
        // message is logged and all six values stay as they were.
        txmtest::ReadOnlyDir ro("/etc");
        EXPECT_EQ(UpdateWarningPercentKeys(), -1);
    }
    EXPECT_EQ(txmtest::ReadFile(kInfo), before);
    EXPECT_EQ(ErrMessages(),
              std::vector<std::string>{"Failed to Set key usb_disk_warning_percent to file /etc/tervinfo.conf."});
}

TEST_F(SettingsKeySteps, NfsV4SwitchIsAddedWhenAbsent)
{
    const std::string conf = "/etc/nfs/terv_nfs_conf";
    struct Case {
        const char *name;
        const char *before;  // null: no file
        bool isDirectory;
        const char *after;   // null: still no file
    };
    // A key without a value is treated like an absent one and becomes "yes". Any value that is
    // there is kept, be it "no" or a longer word such as "disabled". With no file the step does
    // not create one, and a directory at the path is passed over with result 0.
    const Case cases[] = {
        {"no settings file", nullptr, false, nullptr},
        {"path is a directory", nullptr, true, nullptr},
        {"key absent", "nfs_enable=yes\n", false, "nfs_enable=yes\nnfsv4_enable=yes\n"},
        {"key empty", "nfsv4_enable=\n", false, "nfsv4_enable=yes\n"},
        {"key off", "nfsv4_enable=no\nnfs_enable=yes\n", false, "nfsv4_enable=no\nnfs_enable=yes\n"},
        {"key with a long value", "nfsv4_enable=disabled\n", false, "nfsv4_enable=disabled\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The whole folder goes, as the row before may have left a file or a directory at the
        // path.
        txmtest::RemoveAll("/etc/nfs");
        if (c.before) txmtest::WriteFile(conf, c.before);
        if (c.isDirectory) txmtest::MakeDirs(conf);
        EXPECT_EQ(UpdateNfsV4Enable(), 0);
        if (c.after) {
            EXPECT_EQ(txmtest::ReadFile(conf), c.after);
        } else if (!c.isDirectory) {
            EXPECT_FALSE(tlibc::ExistsNoFollow(conf));
        }
    }
    // No round clears the log, so this holds for the whole table, the directory row included.
    EXPECT_TRUE(ErrMessages().empty());

    // A failed write is logged but does not fail the step.
    txmtest::WriteFile(conf, "nfs_enable=yes\n");
    {
        // The folder is closed to writing, so the file can be read and the key found absent, but
        // the new line cannot be stored.
        txmtest::ReadOnlyDir ro("/etc/nfs");
        EXPECT_EQ(UpdateNfsV4Enable(), 0);
    }
    EXPECT_EQ(txmtest::ReadFile(conf), "nfs_enable=yes\n");
    ExpectMessagesStartWith(
        {"TLIBCFileSetKeyValue fail szFile=[/etc/nfs/terv_nfs_conf], szKey=[nfsv4_enable], terverr=[0x"});
}

TEST_F(SettingsKeySteps, ProfileIsRestoredAndPreloadListDropped)
{
    // The two profiles are treated differently: the one in /etc is replaced from the defaults, and
    // the one in the admin's home is deleted.
    const std::string adminProfile = "/var/services/homes/admin/.profile";
    txmtest::WriteFile("/etc/ld.so.preload", "/lib/libhook.so\n");
    txmtest::WriteFile("/etc.defaults/profile", "PATH=/bin:/usr/bin\n");
    txmtest::WriteFile("/etc/profile", "PATH=/bin:/usr/local/oldbin\n");
    txmtest::WriteFile(adminProfile, "alias ll='ls -l'\n");
    EXPECT_EQ(UpdateProfileAndPreload(), 0);
    EXPECT_FALSE(tlibc::ExistsNoFollow("/etc/ld.so.preload"));
    EXPECT_EQ(txmtest::ReadFile("/etc/profile"), "PATH=/bin:/usr/bin\n");
    EXPECT_FALSE(tlibc::ExistsNoFollow(adminProfile));
    // Only the .profile file goes; the home folder around it must stay.
    EXPECT_TRUE(tlibc::ExistsNoFollow("/var/services/homes/admin"));
    EXPECT_TRUE(ErrMessages().empty());

    // Nothing left to remove is no failure; commands that fail are only logged.
    txmtest::RemoveAll("/etc.defaults/profile");
    txmtest::MakeDirs("/etc/ld.so.preload/keep");
    // A directory that is not empty resists the removal, and the copy lacks its source. Both are
    // tried, in this order, as the two messages show.
    EXPECT_EQ(UpdateProfileAndPreload(), 0);
    EXPECT_TRUE(tlibc::ExistsNoFollow("/etc/ld.so.preload/keep"));
    // The failed copy must not have emptied or removed the profile that the first run restored.
    EXPECT_EQ(txmtest::ReadFile("/etc/profile"), "PATH=/bin:/usr/bin\n");
    EXPECT_EQ(ErrMessages(), (std::vector<std::string>{"Fail to remove [/etc/ld.so.preload]",
                                                       "Fail to cp [/etc.defaults/profile] to [/etc/profile]"}));
}

// The start-up scripts' call before the network is configured: only the
// steps of that event run.
TEST(SettingsKeyStepsAtBoot, BeforeNetworkStartRunsOnlyItsSteps)
{
    // Each of the three keys is one that a step tested above would change. Only maxlanport may
    // change here, so the other two show that their steps were not run.
    const std::string live = "configured=\"yes\"\nmaxlanport=\"1\"\nrun_ntpdate=\"yes\"\n";
    txmtest::WriteFile(kDefaults, "maxlanport=\"4\"\n");
    txmtest::WriteFile(kInfo, live);
    txmtest::WriteFile("/var/lib/dpkg/status", "Package: old\n");
    txmtest::WriteFile("/usr/terv/etc/manutil.conf", "old=1\n");
    // Above every build of the update table: only build-0 rows can run.
    txmtest::WriteFile("/tmp/VERSION", "majorversion=\"4\"\nbuildnumber=\"3900\"\n");

    auto r = txmtest::Run({UPDATER_PATH, "-c", "before_network_start", "-p", "/tmp/VERSION"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(txmtest::ReadFile(kInfo), "configured=\"yes\"\nmaxlanport=\"4\"\nrun_ntpdate=\"yes\"\n");
    // Emptying the package status also belongs to this event, although the build number is newer
    // than the whole table.
    EXPECT_EQ(txmtest::ReadFile("/var/lib/dpkg/status"), "");
    // The step that removes this file must not have run, so the file has to be there still.
    EXPECT_TRUE(tlibc::ExistsNoFollow("/usr/terv/etc/manutil.conf"));
    EXPECT_TRUE(txmtest::SyslogContains("[MigrateCheckInfoMaxLanPort] Success !"));
}

}  // namespace
