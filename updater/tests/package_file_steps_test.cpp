// Files of other packages: the web server's certificate and alternate-port
// sites, package start scripts, the mail package's settings, the IPsec
// folders and the VPN client profiles.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "err_messages.h"
#include "tlibc_file_key_value.h"
#include "tlibc_str.h"
#include "txm_test.h"
#include "updt_package_file_steps.h"

namespace {

using Tree = std::map<std::string, std::string>;

// Adds or replaces only the files named and leaves others where they are. A test that needs a path
// to be absent must remove it first, as the IPsec cases do.
void Write(const Tree &files)
{
    for (const auto &[path, content] : files) txmtest::WriteFile(path, content);
}

// The second call finds no certificate at the old place and must take that as success, so that the
// step can be repeated. The log is read only at the end and so covers both calls.
TEST(SSLInterCert, MovesTheCertificateIntoItsFolder)
{
    const std::string cert = "/usr/terv/apache/conf/server-ca.crt";
    txmtest::WriteFile(cert, "-----BEGIN CERTIFICATE-----\n");
    EXPECT_EQ(UpdateSSLInterCert(), 0);
    EXPECT_EQ(txmtest::ReadFile("/usr/terv/etc/ssl/ssl.intercrt/server-ca.crt"), "-----BEGIN CERTIFICATE-----\n");
    EXPECT_FALSE(tlibc::ExistsNoFollow(cert));

    // Moved already: nothing to do.
    EXPECT_EQ(UpdateSSLInterCert(), 0);
    EXPECT_TRUE(ErrMessages().empty());
}

// The old certificate may go only after the copy has succeeded. Both ways to fail, at the folder
// and at the copy, must return -1 and leave the source as it was.
TEST(SSLInterCert, AFailedCopyKeepsTheCertificate)
{
    const std::string cert = "/usr/terv/apache/conf/server-ca.crt";
    const std::string folder = "/usr/terv/etc/ssl/ssl.intercrt";
    // Writes the certificate anew and clears the log, so each case starts alike and exactly one
    // message is its own. Only the start of the message is compared, because the error number and
    // what follows it are left open.
    auto expectFailure = [&](const std::string &logged) {
        txmtest::WriteFile(cert, "cert\n");
        txmtest::SyslogClear();
        EXPECT_EQ(UpdateSSLInterCert(), -1);
        EXPECT_EQ(txmtest::ReadFile(cert), "cert\n");
        auto messages = ErrMessages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_TRUE(tlibc::StartsWith(messages[0], logged)) << messages[0];
    };

    // The folder cannot be made.
    txmtest::WriteFile(folder, "a file");
    // A plain file has the folder's name, so mkdir -p fails and the copy is not reached.
    expectFailure("/bin/mkdir -p /usr/terv/etc/ssl/ssl.intercrt failed.(errno:");

    // The copy cannot be written.
    txmtest::RemoveAll(folder);
    // The folder must exist this time: mkdir -p then succeeds, and the failure comes from cp. The
    // guard is a named object so that it lasts until the call below is over.
    txmtest::MakeDirs(folder);
    txmtest::ReadOnlyDir ro(folder);
    expectFailure(
        "/bin/cp /usr/terv/apache/conf/server-ca.crt '/usr/terv/etc/ssl/ssl.intercrt/server-ca.crt' failed.(errno:");
}

TEST(ApacheAltPortConf, InheritsTheRewriteOptionsInAlternatePortSites)
{
    // Two "RewriteEngine on" lines, so that a conversion which stops after the first one is
    // noticed.
    const std::string site =
        "<VirtualHost *:8080>\nRewriteEngine on\nRewriteRule a b\nRewriteEngine on\n</VirtualHost>\n";
    const std::string inherited =
        "<VirtualHost *:8080>\nRewriteEngine on\nRewriteOptions Inherit\nRewriteRule a b\n"
        "RewriteEngine on\nRewriteOptions Inherit\n</VirtualHost>\n";
    // The name decides: ".alt_port" at its end or before ".conf" is converted, while photo.conf
    // with the same content must stay as it is.
    Write({{"/usr/terv/etc/sites-available/photo.alt_port.conf", site},
           {"/usr/terv/etc/sites-available/photo.conf", site},
           {"/usr/terv/etc/sites-enabled/web.alt_port", site}});
    // A site of an earlier run cut short: one of its lines has the option.
    const std::string half = "RewriteEngine on\nRewriteOptions Inherit\nRewriteEngine on  \n";
    // Lies one folder deeper, so the search has to go down into subfolders. Its first engine line
    // already has the option and must not get a second one; the last line has none and ends in two
    // blanks.
    Write({{"/usr/terv/etc/sites-enabled/old/half.alt_port", half}});
    // A run again, or after a cut, adds nothing.
    for (const char *run : {"first run", "second run"}) {
        SCOPED_TRACE(run);
        EXPECT_EQ(UpdateApacheAltPortConf(), 0);
        EXPECT_EQ(txmtest::ReadFile("/usr/terv/etc/sites-available/photo.alt_port.conf"), inherited);
        EXPECT_EQ(txmtest::ReadFile("/usr/terv/etc/sites-enabled/web.alt_port"), inherited);
        // The option goes in right behind the words "RewriteEngine on", so the two blanks that
        // ended that line now stand after "Inherit".
        EXPECT_EQ(txmtest::ReadFile("/usr/terv/etc/sites-enabled/old/half.alt_port"),
                  "RewriteEngine on\nRewriteOptions Inherit\nRewriteEngine on\nRewriteOptions Inherit  \n");
        EXPECT_EQ(txmtest::ReadFile("/usr/terv/etc/sites-available/photo.conf"), site);
        EXPECT_TRUE(ErrMessages().empty());
    }
}

TEST(ApacheAltPortConf, OnlyLogsWhatGoesWrong)
{
    // No site folders: nothing to do.
    EXPECT_EQ(UpdateApacheAltPortConf(), 0);
    EXPECT_TRUE(ErrMessages().empty());

    // One of the two folders is missing: that is logged, and the sites of
    // the other are still converted.
    txmtest::WriteFile("/usr/terv/etc/sites-enabled/web.alt_port", "RewriteEngine on\n");
    // Returns 0 although a folder is missing, so the log line checked below is the only sign of
    // the trouble.
    EXPECT_EQ(UpdateApacheAltPortConf(), 0);
    EXPECT_EQ(txmtest::ReadFile("/usr/terv/etc/sites-enabled/web.alt_port"),
              "RewriteEngine on\nRewriteOptions Inherit\n");
    EXPECT_EQ(ErrMessages(), std::vector<std::string>{"Fail to UpdateApacheAltPortConf"});
}

// A script goes when the package of the same name has an INFO file: photo.sh matches
// /var/packages/photo. orphan.sh has no package, and notes.txt has one but is no ".sh" file, so
// both stay.
TEST(PackageRcScripts, RemovesTheScriptsOfInstalledPackages)
{
    Write({{"/usr/local/etc/rc.d/photo.sh", "#!/bin/sh\n"},
           {"/usr/local/etc/rc.d/orphan.sh", "#!/bin/sh\n"},
           {"/usr/local/etc/rc.d/notes.txt", ""},
           {"/var/packages/photo/INFO", "package=\"photo\"\n"},
           {"/var/packages/notes/INFO", "package=\"notes\"\n"}});
    EXPECT_EQ(UpdatePackageRcScripts(), 0);
    EXPECT_FALSE(tlibc::ExistsNoFollow("/usr/local/etc/rc.d/photo.sh"));
    EXPECT_TRUE(tlibc::ExistsNoFollow("/usr/local/etc/rc.d/orphan.sh"));
    EXPECT_TRUE(tlibc::ExistsNoFollow("/usr/local/etc/rc.d/notes.txt"));

    // No script left, or no folder at all: a system without them did nothing wrong.
    txmtest::RemoveAll("/usr/local/etc/rc.d/orphan.sh");
    EXPECT_EQ(UpdatePackageRcScripts(), 0);
    txmtest::RemoveAll("/usr/local/etc/rc.d");
    EXPECT_EQ(UpdatePackageRcScripts(), 0);
}

// Four files are copied one by one. main.cf is missing here, which costs one log line, while
// master.cf and dovecot.conf after it are still copied and the result stays 0.
TEST(BackupMailPackageConf, CopiesWhatThereIsAndLogsTheRest)
{
    const std::string kFrom = "/usr/terv/letterbay/etc/";
    const std::string kTo = "/usr/terv/etc/packages/Quillport/OldConf/";
    Write({{kFrom + "aliases", "postmaster: root\n"},
           {kFrom + "master.cf", "smtp inet n\n"},
           {kFrom + "dovecot.conf", "protocols = imap\n"}});
    EXPECT_EQ(UpdateBackupMailPackageConf(), 0);
    for (const char *name : {"aliases", "master.cf", "dovecot.conf"}) {
        EXPECT_EQ(txmtest::ReadFile(kTo + name), txmtest::ReadFile(kFrom + name)) << name;
    }
    EXPECT_FALSE(tlibc::ExistsNoFollow(kTo + "main.cf"));
    EXPECT_EQ(ErrMessages(), std::vector<std::string>{"backup main.cf failed."});

    // No folder can be made: every step is logged, none stops the others.
    txmtest::RemoveAll("/usr/terv/etc/packages");
    // A plain file where a parent folder is needed makes every copy fail. The log is cleared next,
    // or the main.cf line of the first run would be counted again.
    txmtest::WriteFile("/usr/terv/etc/packages", "a file");
    txmtest::SyslogClear();
    EXPECT_EQ(UpdateBackupMailPackageConf(), 0);
    // Five lines for four files: "aliases" is reported twice, and the order is part of the check.
    const std::vector<std::string> logged = {"backup aliases failed.", "backup aliases failed.",
                                             "backup main.cf failed.", "backup master.cf failed.",
                                             "backup dovecot.conf failed."};
    EXPECT_EQ(ErrMessages(), logged);
}

// The contents "old" and "new" tell which copy survived. A file moves from /usr/local only where
// the system place has none; otherwise the system's copy stays and the old one is removed.
TEST(IPSecDirs, TheSystemPlacesWin)
{
    struct Case {
        const char *name;
        Tree before;
        Tree after;  // of the IPsec places, the files that are there
    };
    const Case cases[] = {
        {"old system: everything moves",
         {{"/usr/local/sbin/ipsec", "old"}, {"/usr/local/lib/ipsec/lib.so", "old"},
          {"/usr/local/libexec/ipsec/pluto", "old"}},
         {{"/usr/sbin/ipsec", "old"}, {"/usr/terv/ipsec/lib/lib.so", "old"},
          {"/usr/terv/ipsec/libexec/pluto", "old"}}},
        {"new system: the old copies go",
         {{"/usr/local/sbin/ipsec", "old"}, {"/usr/sbin/ipsec", "new"}, {"/usr/local/lib/ipsec/lib.so", "old"},
          {"/usr/terv/ipsec/lib/lib.so", "new"}, {"/usr/local/libexec/ipsec/pluto", "old"},
          {"/usr/terv/ipsec/libexec/pluto", "new"}},
         {{"/usr/sbin/ipsec", "new"}, {"/usr/terv/ipsec/lib/lib.so", "new"},
          {"/usr/terv/ipsec/libexec/pluto", "new"}}},
        {"nothing installed", {}, {}},
    };
    // Both the old and the new places are listed. They are emptied before each case, so nothing
    // carries over, and read back whole afterwards, so an old copy left behind fails the
    // comparison.
    const std::vector<std::string> places = {"/usr/sbin/ipsec", "/usr/local/sbin/ipsec", "/usr/terv/ipsec",
                                             "/usr/local/lib/ipsec", "/usr/local/libexec/ipsec"};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto &p : places) txmtest::RemoveAll(p);
        Write(c.before);
        EXPECT_EQ(UpdateIPSecDirs(), 0);
        EXPECT_EQ(txmtest::ReadFiles(places), c.after);
        // Holds for the case with nothing installed too: the folder is made even when there is
        // nothing to move into it.
        EXPECT_TRUE(tlibc::ExistsNoFollow("/usr/terv/ipsec"));
    }
}

TEST(OpenVPNClientConf, PointsTheProfilesAtTheDownRootPlugin)
{
    const std::string dir = "/usr/terv/etc/tervvpnclient/openvpn/";
    // The plugin's path and the script it runs, parted by a blank. A "plugin" line is replaced to
    // its end, so the old script's path goes with the old plugin.
    const std::string plugin = "/lib/openvpn/openvpn-down-root.so /usr/terv/etc.defaults/tervvpnclient/scripts/ip-down";
    // 5 + 200 + 5 = 210 characters, within the 255 that Linux file systems commonly allow for a
    // name.
    const std::string longName = "ovpn_" + std::string(200, 'l') + ".conf";
    // The two kinds of file differ. An "ovpn_" file ending in ".conf" gets the plugin key even if
    // it had none, while a "client_" file has an existing plugin line replaced but none added. The
    // last two names fit neither pattern and must stay unchanged.
    Write({{dir + "ovpn_1.conf", "conf_name=office\nplugin=/old.so\n"},
           {dir + longName, "conf_name=long\n"},
           {dir + "client_o1", "remote vpn.lab\nplugin /old.so /old-script\nverb 3\n"},
           {dir + "client_o2", "remote vpn.lab\n"},
           {dir + "ovpn_2.txt", "plugin=/old.so\n"},
           {dir + "ca_1.crt", "plugin /old.so\n"}});
    // A folder whose name fits the pattern; it must cause no error, as the empty log below shows.
    txmtest::MakeDirs(dir + "ovpn_dir.conf");

    EXPECT_EQ(UpdateOpenVPNClientConf(), 0);
    EXPECT_EQ(txmtest::ReadFile(dir + "ovpn_1.conf"), "conf_name=office\nplugin=" + plugin + "\n");
    EXPECT_EQ(txmtest::ReadFile(dir + longName), "conf_name=long\nplugin=" + plugin + "\n");
    EXPECT_EQ(txmtest::ReadFile(dir + "client_o1"), "remote vpn.lab\nplugin " + plugin + "\nverb 3\n");
    EXPECT_EQ(txmtest::ReadFile(dir + "client_o2"), "remote vpn.lab\n");
    EXPECT_EQ(txmtest::ReadFile(dir + "ovpn_2.txt"), "plugin=/old.so\n");
    EXPECT_EQ(txmtest::ReadFile(dir + "ca_1.crt"), "plugin /old.so\n");
    EXPECT_TRUE(ErrMessages().empty());

    // Without the client's folder there is nothing to point.
    txmtest::RemoveAll("/usr/terv/etc/tervvpnclient");
    txmtest::SyslogClear();
    // A missing folder is logged with the system's reason, but the step still returns 0.
    EXPECT_EQ(UpdateOpenVPNClientConf(), 0);
    EXPECT_EQ(ErrMessages(),
              std::vector<std::string>{
                  "Fail to open folder (/usr/terv/etc/tervvpnclient/openvpn) (No such file or directory)"});
}

}  // namespace
