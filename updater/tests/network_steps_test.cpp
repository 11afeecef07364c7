// The network and service steps, and the boot-time migration before the
// network starts as the start-up scripts run it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "err_messages.h"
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
        for (const auto &f : kWifiFiles) EXPECT_EQ(txmtest::Exists(f), !c.removed) << f;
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
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        txmtest::RemoveAll(kInfo);
        if (!c.info.empty()) txmtest::WriteFile(kInfo, c.info);
        txmtest::RemoveAll(kSnmpd);
        txmtest::MakeDirs("/usr/terv/etc");
        if (c.before) txmtest::WriteFile(kSnmpd, *c.before);
        EXPECT_EQ(UpdateSnmpdCommunity(), 0);
        EXPECT_EQ(txmtest::ReadFile(kSnmpd), c.after);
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
    EXPECT_FALSE(txmtest::Exists(kReloadLog));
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

    // The host name cannot be set: the file is written, the step fails,
    // and the log daemon is left alone.
    txmtest::SyslogClear();
    txmtest::WriteFile("/etc/sysconfig/network", "HOSTNAME=nas-lab-9\n");
    txmtest::PlaceTool("/usr/bin/hostname", "#!/bin/sh\nexit 1\n");
    EXPECT_EQ(UpdateHostname(), -1);
    EXPECT_EQ(txmtest::ReadFile("/etc/hostname"), "nas-lab-9\n");
    EXPECT_EQ(CurrentHostname(), before_);
    EXPECT_FALSE(txmtest::Exists(kReloadLog));
    messages = ErrMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("failed to exec /bin/hostname nas-lab-9[", 0), 0u) << messages[0];

    // The file cannot be written.
    txmtest::SyslogClear();
    {
        txmtest::ReadOnlyDir ro("/etc");
        EXPECT_EQ(UpdateHostname(), -1);
    }
    messages = ErrMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "failed to write /etc/hostname [Read-only file system]");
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
    for (const auto &f : kWifiFiles) EXPECT_FALSE(txmtest::Exists(f)) << f;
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
