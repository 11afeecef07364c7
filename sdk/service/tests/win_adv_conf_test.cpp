// The advanced file service settings, read and written, and the logical interfaces kept.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "net_links.h"
#include "terv_domain.h"
#include "tlibc.h"
#include "txm_test.h"

namespace {

// Writes the advanced settings file by hand, reads it through TERVWinGetAdvConf, and checks what
// TERVWinSetAdvConf writes back. Settings are saved by group, so the write test shows that a group
// left out keeps its old keys while keys unknown to the library survive. Interface names are
// filtered on the way to the file, and the last test runs that filter directly. Both of these
// tests rely on eth0 and eth1 being present.
const std::string kAdvConf = TERV_SMBINFO_CONF;

using nettest::VethPair;

TEST(WinAdvConf, ReadsFlagsNumbersAndLists)
{
    TERV_WIN_ADV_CONF conf;
    // Filled with a visible byte so that the zeros and the empty string below must come from the
    // call.
    memset(&conf, 'x', sizeof conf);
    // No file yet: nothing is set.
    ASSERT_EQ(TERVWinGetAdvConf(&conf), 0);
    EXPECT_EQ(conf.winbindExpandGroups, 0);
    EXPECT_EQ(conf.followSymlinks, 0);
    EXPECT_STREQ(conf.szRegisterNIC, "");

    txmtest::WriteFile(kAdvConf, "[global]\n    follow symlinks=yes\n    wide links=Yes\n    msdfs root=no\n"
                                 "    log level=3\n    enable veto files=yes\n    veto files=/*.tmp/\n"
                                 "    vfs objects=dirsort\n    enable nt4 enum=yes\n    register nic=eth0,bond0\n"
                                 "    winbind expand groups=7\n");
    ASSERT_EQ(TERVWinGetAdvConf(&conf), 0);
    EXPECT_EQ(conf.followSymlinks, 1);
    EXPECT_EQ(conf.wideLinks, 0);  // only "yes" is on
    EXPECT_EQ(conf.msdfsRoot, 0);
    EXPECT_EQ(conf.logLevel, 3);
    EXPECT_EQ(conf.enableVetoFiles, 1);
    EXPECT_STREQ(conf.szVetoFiles, "/*.tmp/");
    EXPECT_EQ(conf.dirSort, 1);
    EXPECT_EQ(conf.nt4Enum, 1);
    EXPECT_EQ(conf.serverSigning, 0);
    EXPECT_STREQ(conf.szRegisterNIC, "eth0,bond0");
    EXPECT_EQ(conf.winbindExpandGroups, 7);

    // A file without a usable depth gives 1: the key missing, 0, 100 and a word all fall back to
    // it, while 7 above was taken. Only a missing file gives 0.
    for (const char *depth : {"", "    winbind expand groups=0\n", "    winbind expand groups=100\n",
                              "    winbind expand groups=deep\n"}) {
        txmtest::WriteFile(kAdvConf, std::string("[global]\n    log level=1\n") + depth);
        ASSERT_EQ(TERVWinGetAdvConf(&conf), 0);
        EXPECT_EQ(conf.winbindExpandGroups, 1) << depth;
    }
    EXPECT_EQ(TERVWinGetAdvConf(nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

TEST(WinAdvConf, WritesTheChosenGroupsAndKeepsOnlyExistingInterfaces)
{
    VethPair("eth0", "eth1");
    txmtest::WriteFile(kAdvConf, "[global]\n    log level=5\n    custom=kept\n[other]\n    gone=1\n");
    TERV_WIN_ADV_CONF conf;
    // Clears padding and unused string bytes as well, which the memcmp further down depends on.
    memset(&conf, 0, sizeof conf);
    conf.nt4Enum = 1;
    conf.winbindExpandGroups = 4;
    conf.logLevel = 2;
    // eth9 does not exist, so only eth0 reaches the file.
    snprintf(conf.szRegisterNIC, sizeof conf.szRegisterNIC, "eth0,eth9");

    const std::string before = txmtest::ReadFile(kAdvConf);
    // An unknown group is refused before anything is written, so the file stays byte for byte the
    // same.
    EXPECT_EQ(TERVWinSetAdvConf(conf, 4), -1);
    EXPECT_EQ(txmtest::ReadFile(kAdvConf), before);

    // Only the domain group is saved: the log level stays 5 although conf holds 2, and no "follow
    // symlinks" key appears.
    ASSERT_EQ(TERVWinSetAdvConf(conf, TERV_WIN_ADV_DOMAIN), 0);
    const std::string text = txmtest::ReadFile(kAdvConf);
    for (const char *line : {"[global]\n", "    register nic=eth0\n", "    enable nt4 enum=yes\n",
                             "    server signing=no\n", "    advanced_domain_option=no\n",
                             "    winbind expand groups=4\n", "    log level=5\n", "    custom=kept\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << " in " << text;
    }
    EXPECT_EQ(text.find("follow symlinks"), std::string::npos) << text;
    EXPECT_EQ(text.find("[other]"), std::string::npos) << text;  // the file holds [global] alone
    EXPECT_FALSE(tlibc::ExistsNoFollow(kAdvConf + ".tmp"));

    // Both groups: what is written reads back the same.
    conf.followSymlinks = 1;
    conf.wideLinks = 1;
    conf.dirSort = 1;
    conf.resetOnZeroVC = 1;
    snprintf(conf.szVetoFiles, sizeof conf.szVetoFiles, "/.DS_Store/");
    // Both names exist, and they must come back in this order rather than sorted.
    snprintf(conf.szRegisterNIC, sizeof conf.szRegisterNIC, "eth1,eth0");
    ASSERT_EQ(TERVWinSetAdvConf(conf, TERV_WIN_ADV_ALL), 0);
    EXPECT_NE(txmtest::ReadFile(kAdvConf).find("    allow insecure widelinks=yes\n"), std::string::npos);
    TERV_WIN_ADV_CONF back;
    ASSERT_EQ(TERVWinGetAdvConf(&back), 0);
    // Compares every byte, including those after the strings' terminators, so the read has to
    // clear the whole structure and not just fill its fields.
    EXPECT_EQ(memcmp(&back, &conf, sizeof conf), 0);

    // The file-service group alone leaves the domain keys as they were.
    conf.nt4Enum = 0;
    conf.logLevel = 9;
    // nt4Enum belongs to the domain group, so its 0 is not saved and reads back as 1; the log
    // level of 9 is saved.
    ASSERT_EQ(TERVWinSetAdvConf(conf, TERV_WIN_ADV_FILE_SERVICE), 0);
    ASSERT_EQ(TERVWinGetAdvConf(&back), 0);
    EXPECT_EQ(back.nt4Enum, 1);
    EXPECT_EQ(back.logLevel, 9);
}

TEST(WinAdvConf, CheckNicKeepsTheLogicalInterfaces)
{
    VethPair("eth0", "eth1");
    TLIB_SZLIST *list = TLIBCSzListAlloc(512);
    for (const char *name : {"eth1", "lo", "ghost", "eth0", ""}) TLIBCSzListPush(&list, name);
    // The list is edited in place and keeps its order. "lo" is dropped along with the unknown and
    // empty names, which leaves two of five.
    ASSERT_EQ(TERVWinCheckNIC(list), 2);
    EXPECT_STREQ(TLIBCSzListGet(list, 0), "eth1");
    EXPECT_STREQ(TLIBCSzListGet(list, 1), "eth0");
    TLIBCSzListFree(list);
    EXPECT_EQ(TERVWinCheckNIC(nullptr), -1);
}

}  // namespace
