// The network and service steps, and the boot-time migration before the
// network starts as the start-up scripts run it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "err_messages.h"
#include "tlibc_err.h"
#include "txm_fault.h"
#include "txm_stand_in.h"
#include "txm_test.h"
#include "updt_network_steps.h"

namespace {

const std::string kInfo = "/etc/tervinfo.conf";
const std::string kDefaults = "/etc.defaults/tervinfo.conf";
const std::string kSnmpd = "/usr/terv/etc/snmpd.conf";
const std::string kScripts = "/etc/sysconfig/network-scripts/";

// The wireless and bridge files of a model that had PCI wireless.
const std::vector<std::string> kWifiFiles = {
    kScripts + "ifcfg-wlan0",         kScripts + "ifcfg-lbr0",        kScripts + "ifcfg-br0",
    "/usr/terv/etc/pci-wireless.info", "/etc/dhcpd/dhcpd-lbr0-lbr0.info", "/etc/dhcpd/dhcpd-lbr0-lbr0.conf",
    "/etc/hostapd/hostapd-wlan0.info", "/etc/hostapd/hostapd-wlan0.conf",
};

void WriteWifiFiles()
{
    for (const auto &f : kWifiFiles) txmtest::WriteFile(f, "DEVICE=x\n");
    txmtest::WriteFile(kScripts + "ifcfg-eth0", "DEVICE=eth0\nBRIDGE=br0\nONBOOT=yes\n");
}

std::string CurrentHostname()
{
    char name[256] = "";
    gethostname(name, sizeof name - 1);
    return name;
}

TEST(WifiBridgeConf, RemovesTheWirelessFilesOnModelsWithoutPciWireless)
{
    struct Case {
        std::optional<std::string> support;  // "support_pci_wifi" of the defaults
        bool removed;
    };
    for (const Case &c : {Case{std::nullopt, true}, Case{"no", true}, Case{"yes", false}}) {
        SCOPED_TRACE(c.support.value_or("absent"));
        txmtest::WriteFile(kDefaults, c.support ? "support_pci_wifi=\"" + *c.support + "\"\n" : "maxlanport=\"2\"\n");
        WriteWifiFiles();
        EXPECT_EQ(MigrateWifiBridgeConf(), 0);
        for (const auto &f : kWifiFiles) EXPECT_EQ(tlibc::ExistsNoFollow(f), !c.removed) << f;
        EXPECT_EQ(txmtest::ReadFile(kScripts + "ifcfg-eth0"),
                  c.removed ? "DEVICE=eth0\nONBOOT=yes\n" : "DEVICE=eth0\nBRIDGE=br0\nONBOOT=yes\n");
    }
    // Nothing left to remove is no failure.
    txmtest::RemoveAll(kDefaults);
    EXPECT_EQ(MigrateWifiBridgeConf(), 0);
}

TEST(SnmpdCommunity, WritesTheReadOnlyCommunityLine)
{
    struct Case {
        const char *name;
        std::string info;      // "/etc/tervinfo.conf"
        std::optional<std::string> before;
        std::string after;
    };
    const std::string line = "rocommunity qalm localhost\n";
    const Case cases[] = {
        {"daemon in use: appended", "runsnmpd=\"yes\"\n", "syslocation lab\n", "syslocation lab\n\n" + line},
        {"daemon in use, no file yet", "runsnmpd=\"yes\"\n", std::nullopt, "\n" + line},
        {"daemon unused: replaced", "runsnmpd=\"no\"\n", "syslocation lab\n", line},
        {"no settings", "", "syslocation lab\n", line},
        {"the administrator's community", "runsnmpd=\"no\"\nsnmpd_rocommunity=\"n0tPublic\"\n", std::nullopt,
         "rocommunity n0tPublic localhost\n"},
        // A run cut after its write, or run again, finds its line there.
        {"daemon in use, the line there", "runsnmpd=\"yes\"\n", "syslocation lab\n\n" + line,
         "syslocation lab\n\n" + line},
        {"daemon in use, the line there without its break", "runsnmpd=\"yes\"\n", "rocommunity qalm localhost",
         "rocommunity qalm localhost"},
        {"daemon in use, another community", "runsnmpd=\"yes\"\n", "rocommunity other localhost\n",
         "rocommunity other localhost\n\n" + line},
        {"daemon in use, the line commented out", "runsnmpd=\"yes\"\n", "#" + line, "#" + line + "\n" + line},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        txmtest::RemoveAll(kInfo);
        if (!c.info.empty()) txmtest::WriteFile(kInfo, c.info);
        txmtest::RemoveAll(kSnmpd);
        txmtest::MakeDirs("/usr/terv/etc");
        if (c.before) txmtest::WriteFile(kSnmpd, *c.before);
        for (const char *run : {"first run", "second run"}) {
            SCOPED_TRACE(run);
            EXPECT_EQ(UpdateSnmpdCommunity(), 0);
            EXPECT_EQ(txmtest::ReadFile(kSnmpd), c.after);
        }
    }
}

// The agent's words of a line, by its documented syntax: a line whose
// first non-blank is "#" is a comment; words are split at blanks and tabs,
// a word in double or single quotes is kept whole, and a backslash takes
// the next character as it is.
std::vector<std::string> AgentWords(const std::string &line)
{
    std::vector<std::string> words;
    size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line[at] == '#') return words;
    while (at < line.size()) {
        std::string word;
        if (line[at] == '"' || line[at] == '\'') {
            const char quote = line[at++];
            while (at < line.size() && line[at] != quote) word += line[at++];
            ++at;
        } else {
            for (; at < line.size() && line[at] != ' ' && line[at] != '\t'; ++at) {
                if (line[at] == '\\' && at + 1 < line.size()) ++at;
                word += line[at];
            }
        }
        words.push_back(word);
        at = line.find_first_not_of(" \t", at);
    }
    return words;
}

// The community as the agent reads it: exactly one word before
// "localhost", or the agent's file stays as it was and the step fails.
TEST(SnmpdCommunity, TheAgentReadsTheCommunityAsOneWordForLocalhostOnly)
{
    struct Case {
        std::string community;
        bool written;
    } cases[] = {
        {"n0tPublic", true},
        {"a.b-c_d@e:f/g", true},
        {"p\xc3\xbc\x62", true},
        {"pub default .1", false},
        {"pub\tdefault", false},
        {"\"pub\"", false},
        {"'pub'", false},
        {"pub#x", false},
        {"#pub", false},
        {"-Cpub", false},
        {"pub\\", false},
        {"pub\\ default", false},
        {"pub\x7f", false},
    };
    const std::string old = "syslocation lab\n";
    for (const bool inUse : {true, false}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(testing::PrintToString(c.community) + (inUse ? " appended" : " replaced"));
            txmtest::WriteFile(kInfo, "snmpd_rocommunity=\"" + c.community + "\"\nrunsnmpd=\"" +
                                          (inUse ? "yes" : "no") + "\"\n");
            txmtest::WriteFile(kSnmpd, old);
            txmtest::SyslogClear();
            if (!c.written) {
                EXPECT_EQ(UpdateSnmpdCommunity(), -1);
                EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
                EXPECT_EQ(txmtest::ReadFile(kSnmpd), old);
                EXPECT_EQ(ErrMessages().size(), 1u);
                continue;
            }
            ASSERT_EQ(UpdateSnmpdCommunity(), 0);
            std::vector<std::vector<std::string>> communities;
            for (const std::string &line : txmtest::Lines(txmtest::ReadFile(kSnmpd))) {
                const std::vector<std::string> words = AgentWords(line);
                if (!words.empty() && words[0] == "rocommunity") communities.push_back(words);
            }
            EXPECT_EQ(communities, (std::vector<std::vector<std::string>>{{"rocommunity", c.community, "localhost"}}));
        }
    }
}

// The step's file after a failed or killed call, and on a full volume.
TEST(SnmpdCommunity, AFailureOrAKillLeavesTheOldFileOrTheNew)
{
    const std::string old = "syslocation lab\n";
    // The administrator's community: a settings read that fails must not
    // fall back to the default.
    const std::string line = "rocommunity n0tPublic localhost\n";
    for (const bool inUse : {true, false}) {
        SCOPED_TRACE(inUse ? "appended" : "replaced");
        const std::string after = inUse ? old + "\n" + line : line;
        txmtest::WriteFile(kInfo, std::string("snmpd_rocommunity=\"n0tPublic\"\n") +
                                      (inUse ? "runsnmpd=\"yes\"\n" : "runsnmpd=\"no\"\n"));
        auto lay = [&] {
            txmtest::RemoveAll("/usr/terv/etc");
            txmtest::WriteFile(kSnmpd, old);
        };
        txmtest::SweepFaults(
            txmtest::SaveCalls(), lay, [] { return txmtest::SaveResult{UpdateSnmpdCommunity(), TLIBCErrGet()}; },
            [&](const txmtest::FaultPoint &point, const txmtest::FaultRun &run) {
                SCOPED_TRACE(point.Describe());
                const std::string now = txmtest::ReadFile(kSnmpd);
                if (point.kill) {
                    EXPECT_TRUE(now == old || now == after);
                } else if (run.saved.result < 0) {
                    EXPECT_NE(run.saved.code, 0);
                    EXPECT_EQ(now, old);
                    EXPECT_EQ(txmtest::ReadFiles({"/usr/terv/etc"}).size(), 1u) << "a temporary file is left";
                } else {
                    EXPECT_EQ(now, after);
                }
            });

        txmtest::MountTmpfs("/usr/terv/etc", 64);
        bool written = false;
        for (unsigned pages = 0; !written && pages < 4; ++pages) {
            SCOPED_TRACE(std::to_string(pages) + " free pages");
            txmtest::RemoveAll("/usr/terv/etc/.txm-filler");
            txmtest::WriteFile(kSnmpd, old);
            txmtest::FillFileSystem("/usr/terv/etc", pages);
            written = UpdateSnmpdCommunity() == 0;
            EXPECT_EQ(txmtest::ReadFile(kSnmpd), written ? after : old);
        }
        EXPECT_TRUE(written);
        umount2("/usr/terv/etc", 0);
    }
}

TEST(SnmpdCommunity, FailsWhenTheFileCannotBeOpened)
{
    txmtest::WriteFile(kInfo, "runsnmpd=\"yes\"\n");
    // No folder for the file.
    EXPECT_EQ(UpdateSnmpdCommunity(), -1);
    auto messages = ErrMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "fail to open [runsnmpd]! errno=2/No such file or directory");
}

TEST(SnmpdCommunity, SettingsThatCannotBeReadLeaveTheFile)
{
    // A folder at the settings file's name is no file to read.
    txmtest::MakeDirs(kInfo);
    txmtest::WriteFile(kSnmpd, "syslocation lab\n");
    EXPECT_EQ(UpdateSnmpdCommunity(), -1);
    EXPECT_EQ(txmtest::ReadFile(kSnmpd), "syslocation lab\n");
    auto messages = ErrMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("failed to read /etc/tervinfo.conf[0x0900 ", 0), 0u) << messages[0];
}

class HostnameStep : public testing::Test {
protected:
    const std::string kReloadLog = "/tmp/initctl.log";
    void SetUp() override
    {
        txmtest::PlaceTool("/usr/sbin/initctl", "#!/bin/sh\necho \"$@\" >> " + kReloadLog + "\n");
        txmtest::PlaceTool("/usr/sbin/syslog-ng", "#!/bin/sh\n");
        before_ = CurrentHostname();
    }
    std::string before_;
};

TEST_F(HostnameStep, WritesTheFileSetsTheNameAndReloadsTheLogDaemon)
{
    txmtest::WriteFile("/etc/sysconfig/network", "NETWORKING=yes\nHOSTNAME=\"nas-lab-7\"\n");
    EXPECT_EQ(UpdateHostname(), 0);
    EXPECT_EQ(txmtest::ReadFile("/etc/hostname"), "nas-lab-7\n");
    EXPECT_EQ(CurrentHostname(), "nas-lab-7");
    EXPECT_EQ(txmtest::ReadFile(kReloadLog), "reload syslog-ng\n");

    // Without the log daemon there is nothing to reload.
    txmtest::RemoveAll("/usr/sbin/syslog-ng");
    txmtest::RemoveAll(kReloadLog);
    txmtest::WriteFile("/etc/sysconfig/network", "HOSTNAME=nas-lab-8\n");
    EXPECT_EQ(UpdateHostname(), 0);
    EXPECT_EQ(CurrentHostname(), "nas-lab-8");
    EXPECT_FALSE(tlibc::ExistsNoFollow(kReloadLog));
    EXPECT_TRUE(ErrMessages().empty());
}

TEST_F(HostnameStep, Failures)
{
    const std::string before = txmtest::ReadFile("/etc/hostname");

    // No name: nothing changes.
    txmtest::WriteFile("/etc/sysconfig/network", "NETWORKING=yes\n");
    EXPECT_EQ(UpdateHostname(), -1);
    EXPECT_EQ(txmtest::ReadFile("/etc/hostname"), before);
    EXPECT_EQ(CurrentHostname(), before_);
    auto messages = ErrMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("failed to get HOSTNAME from /etc/sysconfig/network[0x2000 ", 0), 0u) << messages[0];

    // The file cannot be written: the machine has the name, the file stays.
    txmtest::SyslogClear();
    txmtest::WriteFile("/etc/sysconfig/network", "HOSTNAME=nas-lab-9\n");
    {
        txmtest::ReadOnlyDir ro("/etc");
        EXPECT_EQ(UpdateHostname(), -1);
    }
    EXPECT_EQ(txmtest::ReadFile("/etc/hostname"), before);
    EXPECT_FALSE(tlibc::ExistsNoFollow(kReloadLog));
    messages = ErrMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "failed to write /etc/hostname [Read-only file system]");

    // The host name cannot be set: the file keeps the old name, and the log
    // daemon is left alone.
    txmtest::SyslogClear();
    const std::string name = CurrentHostname();
    txmtest::WriteFile("/etc/sysconfig/network", "HOSTNAME=nas-lab-10\n");
    txmtest::PlaceTool("/usr/bin/hostname", "#!/bin/sh\nexit 1\n");
    EXPECT_EQ(UpdateHostname(), -1);
    EXPECT_EQ(txmtest::ReadFile("/etc/hostname"), before);
    EXPECT_EQ(CurrentHostname(), name);
    EXPECT_FALSE(tlibc::ExistsNoFollow(kReloadLog));
    messages = ErrMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("failed to exec /bin/hostname nas-lab-10[", 0), 0u) << messages[0];
}

// Debian's tool sets the name: one it would read as an option or refuse is
// stored nowhere, and one at the length limit is taken.
TEST_F(HostnameStep, OnlyAValidHostNameReachesTheToolAndTheFile)
{
    txmtest::WriteFile("/etc/hostname", "nas-old\n");
    txmtest::WriteFile("/etc/shadow-copy", "secret-line\n", 0600);
    const std::string limit = std::string(31, 'a') + "." + std::string(32, 'b');
    struct Case {
        std::string name;
        bool taken;
    };
    const Case cases[] = {
        {"-F/etc/shadow-copy", false},
        {"-b", false},
        {"nas lab", false},
        {"nas\tlab", false},
        {"nas_lab", false},
        {"nas-", false},
        {"nas..lab", false},
        {"n\xc3\xa4s", false},
        {limit + "b", false},
        {std::string(64, 'c'), false},
        {limit, true},
        {"NAS-7.corp", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        txmtest::SyslogClear();
        const std::string name = CurrentHostname();
        const std::string file = txmtest::ReadFile("/etc/hostname");
        txmtest::WriteFile("/etc/sysconfig/network", "HOSTNAME=\"" + c.name + "\"\n");
        TLIBCErrSetCode(0);
        if (c.taken) {
            EXPECT_EQ(UpdateHostname(), 0);
            EXPECT_EQ(CurrentHostname(), c.name);
            EXPECT_EQ(txmtest::ReadFile("/etc/hostname"), c.name + "\n");
            EXPECT_TRUE(ErrMessages().empty());
            continue;
        }
        EXPECT_EQ(UpdateHostname(), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
        EXPECT_EQ(CurrentHostname(), name);
        EXPECT_EQ(txmtest::ReadFile("/etc/hostname"), file);
        const auto messages = ErrMessages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0], "HOSTNAME of /etc/sysconfig/network is no valid host name; nothing is changed");
    }
    // Only the names taken reload the log daemon.
    EXPECT_EQ(txmtest::ReadFile(kReloadLog), "reload syslog-ng\nreload syslog-ng\n");
}

// The host name file after a failed or killed call, and on a full volume.
// The file is written only once the name is set, so every failure leaves
// the old file.
TEST_F(HostnameStep, AFailureOrAKillLeavesTheOldFileOrTheNew)
{
    const std::string old = "nas-old\n";
    const std::string after = "nas-lab-7\n";
    auto beside = [] {
        std::vector<std::string> names;
        for (const auto &[path, _] : txmtest::ReadFiles({"/etc"})) {
            if (path.rfind("/etc/hostname.", 0) == 0) names.push_back(path);
        }
        return names;
    };
    auto lay = [&] {
        // A kill leaves its private file behind.
        for (const auto &path : beside()) txmtest::RemoveAll(path);
        txmtest::WriteFile("/etc/sysconfig/network", "NETWORKING=yes\nHOSTNAME=\"nas-lab-7\"\n");
        txmtest::WriteFile("/etc/hostname", old);
    };
    int stalled = 0;
    auto made = txmtest::SweepFaults(
        txmtest::SaveCalls(), lay, [] { return txmtest::SaveResult{UpdateHostname(), TLIBCErrGet()}; },
        [&](const txmtest::FaultPoint &point, const txmtest::FaultRun &run) {
            SCOPED_TRACE(point.Describe());
            const std::string now = txmtest::ReadFile("/etc/hostname");
            // A close the tracer fails never runs, as no real close does: the
            // status pipe of a tool the step starts stays open and the save
            // waits until the time limit ends it, as a kill would. That and a
            // kill at the point are the only deaths by a signal; any other
            // (a crash, a sanitizer's abort) fails the case.
            const bool pipeLeftOpen = !point.kill && point.call.call == "close" && run.timedOut;
            if (point.kill || pipeLeftOpen) {
                EXPECT_EQ(run.signal, SIGKILL);
                EXPECT_EQ(run.timedOut, pipeLeftOpen);
                EXPECT_TRUE(now == old || now == after) << now;
                stalled += pipeLeftOpen ? 1 : 0;
            } else if (run.signal != 0 || run.timedOut || !run.returned) {
                ADD_FAILURE() << "ended by signal " << run.signal << (run.timedOut ? " at the time limit" : "");
            } else if (run.saved.result < 0) {
                EXPECT_NE(run.saved.code, 0);
                EXPECT_EQ(now, old);
                EXPECT_EQ(beside(), std::vector<std::string>{});
            } else {
                EXPECT_EQ(now, after);
            }
        });
    EXPECT_EQ(made["rename"], 1);
    // One status pipe for each tool the step starts: the host name tool and
    // the log daemon's reload.
    EXPECT_EQ(stalled, 2);

    txmtest::MountTmpfs("/etc", 64);
    bool written = false;
    for (unsigned pages = 0; !written && pages < 4; ++pages) {
        SCOPED_TRACE(std::to_string(pages) + " free pages");
        txmtest::RemoveAll("/etc/.txm-filler");
        lay();
        txmtest::FillFileSystem("/etc", pages);
        written = UpdateHostname() == 0;
        EXPECT_EQ(txmtest::ReadFile("/etc/hostname"), written ? after : old);
        EXPECT_EQ(beside(), std::vector<std::string>{});
    }
    EXPECT_TRUE(written);
    umount2("/etc", 0);
}

// The guest network's files: lbr0's subnet is followed by the guest's.
class GuestNet : public testing::Test {
protected:
    const std::string kGbr = kScripts + "ifcfg-gbr";
    const std::string kInfoFile = "/etc/dhcpd/dhcpd-gbr-gbr.info";
    const std::string kConfFile = "/etc/dhcpd/dhcpd-gbr-gbr.conf";

    void SetUp() override { txmtest::WriteFile(kDefaults, "support_pci_wifi=\"yes\"\n"); }
    void LocalBridge(const std::string &ip, const std::string &mask)
    {
        txmtest::WriteFile(kScripts + "ifcfg-lbr0", "DEVICE=lbr0\nIPADDR=" + ip + "\nNETMASK=" + mask + "\n");
    }
    static std::string DhcpConf(const std::string &gw, const std::string &first, const std::string &last,
                                const std::string &mask)
    {
        return "interface=gbr\ndhcp-range=set:gbr," + first + "," + last + "," + mask +
               ",86400\ndhcp-option=tag:gbr,option:router," + gw + "\ndhcp-option=tag:gbr,option:dns-server," + gw +
               "\n";
    }
    static bool Holds(const std::string &text, const std::vector<std::string> &lines)
    {
        for (const auto &l : lines) {
            if (text.find(l + "\n") == std::string::npos) return false;
        }
        return true;
    }
};

TEST_F(GuestNet, MakesTheBridgeAndDhcpFilesOnTheNextSubnet)
{
    struct Case {
        std::string ip, mask, gw, first, last;
    };
    const Case cases[] = {
        {"192.168.1.1", "255.255.255.0", "192.168.2.1", "192.168.2.2", "192.168.2.254"},
        {"10.0.0.5", "255.255.252.0", "10.0.4.1", "10.0.4.2", "10.0.7.254"},
        // The last subnet wraps round to the first.
        {"10.255.255.1", "255.255.255.0", "11.0.0.1", "11.0.0.2", "11.0.0.254"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ip + "/" + c.mask);
        txmtest::RemoveAll("/etc/dhcpd");
        txmtest::RemoveAll(kGbr);
        LocalBridge(c.ip, c.mask);
        EXPECT_EQ(UpdateGuestNetConf(), 0);
        EXPECT_EQ(txmtest::ReadFile(kConfFile), DhcpConf(c.gw, c.first, c.last, c.mask));
        EXPECT_EQ(txmtest::ReadFile(kInfoFile), "enable=\"no\"\n");
        const std::string gbr = txmtest::ReadFile(kGbr);
        EXPECT_TRUE(Holds(gbr, {"DEVICE=gbr", "IPADDR=" + c.gw, "NETMASK=" + c.mask, "BOOTPROTO=static",
                                "ONBOOT=no", "PRIMARY=gwlan", "LOCAL_LAN=yes"}))
            << gbr;
    }
    EXPECT_TRUE(ErrMessages().empty());
}

TEST_F(GuestNet, KeepsAnEnabledServerAndAnExistingBridgeFile)
{
    LocalBridge("192.168.1.1", "255.255.255.0");
    txmtest::WriteFile(kInfoFile, "enable=\"yes\"\n");
    txmtest::WriteFile(kGbr, "DEVICE=gbr\nIPADDR=172.16.0.1\nNETMASK=255.255.0.0\nSTP=on\n");
    EXPECT_EQ(UpdateGuestNetConf(), 0);
    EXPECT_EQ(txmtest::ReadFile(kInfoFile), "enable=\"yes\"\n");
    EXPECT_EQ(txmtest::ReadFile(kConfFile), DhcpConf("192.168.2.1", "192.168.2.2", "192.168.2.254", "255.255.255.0"));
    EXPECT_EQ(txmtest::ReadFile(kGbr), "DEVICE=gbr\nIPADDR=192.168.2.1\nNETMASK=255.255.255.0\nSTP=on\n");

    // Both guest files there: nothing is rewritten.
    LocalBridge("10.0.0.5", "255.255.252.0");
    auto before = txmtest::SnapshotTree({"/etc"});
    EXPECT_EQ(UpdateGuestNetConf(), 0);
    EXPECT_EQ(txmtest::SnapshotTree({"/etc"}), before);
}

TEST_F(GuestNet, WritesNothingWithoutWirelessOrAUsableAddress)
{
    struct Case {
        const char *name;
        std::string defaults;
        std::optional<std::string> lbr0;  // the interface file, nullopt: none
        bool logged;
    };
    const Case cases[] = {
        {"no PCI wireless", "support_pci_wifi=\"no\"\n", "IPADDR=192.168.1.1\nNETMASK=255.255.255.0\n", false},
        {"no lbr0 file", "support_pci_wifi=\"yes\"\n", std::nullopt, true},
        {"not an address", "support_pci_wifi=\"yes\"\n", "IPADDR=192.168.1\nNETMASK=255.255.255.0\n", false},
        {"not a netmask", "support_pci_wifi=\"yes\"\n", "IPADDR=192.168.1.1\nNETMASK=255.0.255.0\n", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        txmtest::WriteFile(kDefaults, c.defaults);
        txmtest::RemoveAll(kScripts + "ifcfg-lbr0");
        if (c.lbr0) txmtest::WriteFile(kScripts + "ifcfg-lbr0", *c.lbr0);
        txmtest::SyslogClear();
        auto before = txmtest::SnapshotTree({"/etc"});
        EXPECT_EQ(UpdateGuestNetConf(), 0);
        EXPECT_EQ(txmtest::SnapshotTree({"/etc"}), before);
        EXPECT_EQ(txmtest::SyslogContains("Failed to get key IPADDR from file /etc/sysconfig/network-scripts/ifcfg-lbr0."),
                  c.logged);
    }
}

TEST(TftpFirewallService, WritesTheServiceDefinition)
{
    const std::string dir = "/usr/terv/etc/services.d";
    txmtest::WriteFile(kInfo, "");
    txmtest::WriteFile(kDefaults, "");
    txmtest::PlaceStandIn("/usr/terv/sbin/tervroutertool");
    txmtest::RemoveAll(dir);
    txmtest::MakeDirs("/usr/terv/etc");
    EXPECT_EQ(UpdateTFTPFirewallService(), 0);
    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    const std::string text = txmtest::ReadFile(dir + "/terv_tftpsys.sc");
    EXPECT_NE(text.find("[TFTP]\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("[TFTP]"), text.rfind("[TFTP]")) << text;
    for (const char *line : {"port_forward=\"yes\"\n", "title=\"TFTP\"\n",
                             "title_key=\"firewall:firewall_service_opt_tftp\"\n", "desc=\"TFTP\"\n",
                             "desc_key=\"firewall:firewall_service_desc_tftp\"\n", "dst.ports=\"69/udp\"\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
    }
    EXPECT_EQ(text.find("src.ports"), std::string::npos) << text;
    // Nothing reloaded, no router rule.
    EXPECT_TRUE(txmtest::StandInCalls().empty());

    // Again: the one section is rewritten in place.
    EXPECT_EQ(UpdateTFTPFirewallService(), 0);
    EXPECT_EQ(txmtest::ReadFile(dir + "/terv_tftpsys.sc"), text);

    // Another service's definition holding port 69/udp: a conflict.
    txmtest::WriteFile(dir + "/other.sc", "[global]\n[boot]\ntitle=boot\ndesc=boot\ndst.ports=\"69/udp\"\n");
    txmtest::SyslogClear();
    EXPECT_EQ(UpdateTFTPFirewallService(), -1);
    bool logged = false;
    for (const auto &m : ErrMessages()) logged = logged || m.rfind("set section fail! (terv_tftpsys.sc, ", 0) == 0;
    EXPECT_TRUE(logged) << testing::PrintToString(ErrMessages());
    EXPECT_EQ(txmtest::ReadFile(dir + "/terv_tftpsys.sc"), text);
}

// Under umask 000 everything the steps make is still 0755 (folders, parents
// included) and 0644 (files).
TEST(StepModes, FoldersAndFilesKeepTheirModesUnderAnyUmask)
{
    txmtest::WriteFile(kInfo, "");
    txmtest::WriteFile(kDefaults, "support_pci_wifi=\"yes\"\n");
    txmtest::RemoveAll("/usr/terv");
    txmtest::RemoveAll("/etc/dhcpd");
    txmtest::WriteFile(kScripts + "ifcfg-lbr0", "DEVICE=lbr0\nIPADDR=192.168.1.1\nNETMASK=255.255.255.0\n");
    // "/usr/terv" is missing, so all below it is new ("/usr" is an overlay,
    // where a snapshot would pass over the files).
    const std::vector<std::string> roots = {"/etc", "/var", "/tmp"};
    const txmtest::TreeSnapshot before = txmtest::SnapshotTree(roots);
    const mode_t old = umask(0);
    const int tftp = UpdateTFTPFirewallService();
    const int guest = UpdateGuestNetConf();
    umask(old);
    EXPECT_EQ(tftp, 0);
    EXPECT_EQ(guest, 0);
    std::set<std::string> made;
    for (const auto &[path, entry] : txmtest::SnapshotTree(roots)) {
        if (before.count(path) == 0) made.insert(path);
    }
    if (tlibc::ExistsNoFollow("/usr/terv")) {
        made.insert("/usr/terv");
        for (const auto &e : std::filesystem::recursive_directory_iterator("/usr/terv")) made.insert(e.path());
    }
    for (const std::string &path : made) {
        struct stat st {};
        ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
        EXPECT_TRUE(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) << path;
        EXPECT_EQ(st.st_mode & 07777, S_ISDIR(st.st_mode) ? 0755u : 0644u) << path;
    }
    // At least what the steps are there to make.
    for (const std::string &path : {std::string("/usr/terv"), std::string("/usr/terv/etc"),
                                    std::string("/usr/terv/etc/services.d"),
                                    std::string("/usr/terv/etc/services.d/terv_tftpsys.sc"),
                                    std::string("/etc/dhcpd"), std::string("/etc/dhcpd/dhcpd-gbr-gbr.info"),
                                    std::string("/etc/dhcpd/dhcpd-gbr-gbr.conf"), kScripts + "ifcfg-gbr"}) {
        EXPECT_EQ(made.count(path), 1u) << path;
    }
}

// What the start-up scripts run before the network starts, after an update
// from build 3700: of the update steps only the host name is due, and the
// checks of that event run after it.
TEST(MigrationBeforeNetworkStart, RunsTheEventsStepsOnly)
{
    txmtest::WriteFile("/tmp/VERSION", "majorversion=\"4\"\nbuildnumber=\"3700\"\n");
    txmtest::WriteFile("/etc/sysconfig/network", "HOSTNAME=\"nas-after-update\"\n");
    txmtest::WriteFile(kDefaults, "maxlanport=\"4\"\n");
    txmtest::MakeDirs("/var/lib/dpkg");
    WriteWifiFiles();
    // A step of the other events must not run: this file keeps its key.
    const std::string smb = "[global]\n\tmax protocol=smb2\n";
    txmtest::WriteFile("/usr/terv/etc/smb.conf", smb);

    auto r = txmtest::Run({UPDATER_PATH, "-c", "before_network_start", "-p", "/tmp/VERSION"});
    EXPECT_EQ(r.status, 0) << r.err;

    EXPECT_EQ(txmtest::ReadFile("/etc/hostname"), "nas-after-update\n");
    EXPECT_EQ(CurrentHostname(), "nas-after-update");
    for (const auto &f : kWifiFiles) EXPECT_FALSE(tlibc::ExistsNoFollow(f)) << f;
    EXPECT_EQ(txmtest::ReadFile("/usr/terv/etc/smb.conf"), smb);

    std::vector<std::string> due;
    for (const auto &m : ErrMessages()) {
        if (m.rfind("update config for version: ", 0) == 0 || m.find("failed") != std::string::npos) {
            due.push_back(m);
        }
    }
    EXPECT_EQ(due, std::vector<std::string>{"update config for version: 3738"});
}

}  // namespace
