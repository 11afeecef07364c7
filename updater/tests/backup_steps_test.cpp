// Backup settings: share lists become folder lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "err_messages.h"
#include "tlibc_file_section.h"
#include "txm_test.h"
#include "updt_backup_steps.h"

namespace {

// Converts the share lists of backup tasks into folder lists, first one file at a time through
// UpdateBkpConfShareToFolder, then the local, net and S3 files together through
// UpdateBkpShareToFolder. Tests write the files, run a conversion, and compare keys and log
// messages. At both levels the work goes in order and stops at the first failure: what came before
// stays converted, and what follows is left as it was.
const std::string kLocal = "/etc/tervlocalbkp.conf";
const std::string kNet = "/etc/tervnetbkp.conf";
const std::string kS3 = "/etc/tervnetbkps3.conf";

std::string Value(const std::string &file, const std::string &section, const std::string &key)
{
    // Larger than the longest list used here, 4093 characters, so a long value can be compared in
    // full.
    char value[8192] = "";
    if (TLIBCFileGetSectionValue(file.c_str(), section.c_str(), key.c_str(), value, sizeof value) != 0) {
        return "<absent>";
    }
    return value;
}

TEST(BkpShareToFolder, EachSectionGetsAFolderList)
{
    struct Case {
        const char *name;
        std::string body;     // lines of the section
        std::string folders;  // "bkp_folders" afterwards
    };
    // Shares are split at commas, given a leading slash and joined with colons: "photo,video"
    // becomes "/photo:/video". An existing folder list wins over an old share list. The longest
    // list has 4092 characters, 4093 with its slash.
    const Case cases[] = {
        {"two shares", "\tbkp_shares=\"photo,video\"\n", "/photo:/video"},
        {"one share", "\tbkp_shares=\"docs\"\n", "/docs"},
        {"empty list", "\tbkp_shares=\"\"\n", ""},
        {"already converted", "\tbkp_folders=\"/a/b:/c\"\n\tbkp_shares=\"old\"\n", "/a/b:/c"},
        {"longest list", "\tbkp_shares=\"" + std::string(4092, 's') + "\"\n", "/" + std::string(4092, 's')},
    };
    std::string file;
    // One file holds all the cases, with the case name as section name, so the names must differ
    // from each other.
    for (const auto &c : cases) file += std::string("[") + c.name + "]\n\tdest=\"usb\"\n" + c.body;
    txmtest::WriteFile(kNet, file);

    EXPECT_EQ(UpdateBkpConfShareToFolder(kNet.c_str()), 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Value(kNet, c.name, "bkp_folders"), c.folders);
        // The old key is removed, not left behind with an empty value.
        EXPECT_EQ(Value(kNet, c.name, "bkp_shares"), "<absent>");
        EXPECT_EQ(Value(kNet, c.name, "dest"), "usb");
    }
    // Converted again, nothing changes.
    const std::string once = txmtest::ReadFile(kNet);
    // Compares the complete file text, so even a rewrite with another layout would show.
    EXPECT_EQ(UpdateBkpConfShareToFolder(kNet.c_str()), 0);
    EXPECT_EQ(txmtest::ReadFile(kNet), once);
}

TEST(BkpShareToFolder, ASectionThatCannotBeConvertedStopsTheFile)
{
    // No list at all; a folder list one character too long.
    const std::string bads[] = {"\tdest=\"usb\"\n", "\tbkp_shares=\"" + std::string(4093, 's') + "\"\n"};
    for (const auto &bad : bads) {
        SCOPED_TRACE(bad.substr(0, 20));
        // The bad section stands in the middle, so one run shows both that "first" keeps its
        // conversion and that "last" is not reached.
        txmtest::WriteFile(kLocal, "[first]\n\tbkp_shares=\"a,b\"\n[bad]\n" + bad + "[last]\n\tbkp_shares=\"c\"\n");
        // Without this, the second round would also find the message of the first.
        txmtest::SyslogClear();
        EXPECT_EQ(UpdateBkpConfShareToFolder(kLocal.c_str()), -1);
        EXPECT_EQ(Value(kLocal, "first", "bkp_folders"), "/a:/b");
        EXPECT_EQ(Value(kLocal, "last", "bkp_shares"), "c");
        EXPECT_EQ(Value(kLocal, "last", "bkp_folders"), "<absent>");
        EXPECT_EQ(ErrMessages(),
                  std::vector<std::string>{"Fail to convert bkp_share to bkp_folder in /etc/tervlocalbkp.conf"});
    }
}

TEST(BkpShareToFolder, ThreeFilesInOrderUntilOneFails)
{
    const std::string good = "[task]\n\tbkp_shares=\"a\"\n";
    const std::string bad = "[task]\n\tdest=\"usb\"\n";
    struct Case {
        std::string local, net, s3;  // empty: no file
        int rc;
        std::vector<std::string> logged;
        std::vector<bool> converted;  // local, net, s3
    };
    // A file that does not exist is passed over without an error. With a bad local file, neither
    // of the two good files after it is converted. With a bad net file, the local one stays
    // converted.
    const Case cases[] = {
        {good, good, good, 0, {}, {true, true, true}},
        {"", "", "", 0, {}, {false, false, false}},
        {"", good, "", 0, {}, {false, true, false}},
        {bad, good, good, -1, {"Failed to UpdateLocalBkpConf"}, {false, false, false}},
        {good, bad, good, -1, {"Failed to UpdateNetBkpConf"}, {true, false, false}},
        {good, good, bad, -1, {"Failed to UpdateS3BkpConf"}, {true, true, false}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.logged));
        // Both arrays and c.converted share one index order: local, net, S3.
        const std::string *contents[] = {&c.local, &c.net, &c.s3};
        const std::string files[] = {kLocal, kNet, kS3};
        for (int i = 0; i < 3; ++i) {
            // Files of the previous case would otherwise remain where this case wants none.
            txmtest::RemoveAll(files[i]);
            if (!contents[i]->empty()) txmtest::WriteFile(files[i], *contents[i]);
        }
        txmtest::SyslogClear();
        EXPECT_EQ(UpdateBkpShareToFolder(), c.rc);
        auto messages = ErrMessages();
        // The file's own conversion message comes first.
        if (!c.logged.empty()) messages.erase(messages.begin());
        EXPECT_EQ(messages, c.logged);
        for (int i = 0; i < 3; ++i) {
            // The existence check comes first, so a case without a file counts as not converted.
            // The single share "a" becomes "/a".
            EXPECT_EQ(tlibc::ExistsNoFollow(files[i]) && Value(files[i], "task", "bkp_folders") == "/a", c.converted[i])
                << files[i];
        }
    }
}

}  // namespace
