// Partition names, paths and numbers in both naming schemes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terv_disk_info.h"
#include "terv_disk_path.h"
#include "tlibc_err.h"
#include "txm_test.h"

namespace {

// The naming scheme is cached per process: one test case per scheme.
void Model(bool sas)
{
    // The file must be in place before the first naming call, because the answer to "supportsas"
    // then holds for the rest of the process.
    txmtest::WriteFile("/etc.defaults/tervinfo.conf", sas ? "supportsas=\"yes\"\n" : "supportsas=\"no\"\n");
    txmtest::InstallGetKeyValue();
}

struct NumGetCase {
    const char *name;
    int result;
    const char *base;
};

void ExpectNumGet(const std::vector<NumGetCase> &cases)
{
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The expected base is empty for names such as "", so the old text proves that the buffer
        // is rewritten even when the result is -1.
        char base[32] = "junk";
        EXPECT_EQ(TERVDiskPartitionNumGet(c.name, base, sizeof(base)), c.result);
        EXPECT_STREQ(base, c.base);
    }
}

// `size` is what the call is told, not the real buffer size. It must stay at or below the 32 bytes
// that ExpectRemove provides.
struct RemoveCase {
    const char *name;
    int size;
    int result;
    const char *disk;  // the buffer afterwards
};

void ExpectRemove(const std::vector<RemoveCase> &cases)
{
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        char disk[32] = "untouched";
        EXPECT_EQ(TERVDiskPartitionNumRemove(c.name, disk, c.size), c.result);
        EXPECT_STREQ(disk, c.disk);
    }
}

struct NameCase {
    const char *disk;
    int partNo;
    int size;
    const char *name;  // null: -1
    const char *path;  // null: -1
};

void ExpectNames(const std::vector<NameCase> &cases)
{
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.disk) + " " + std::to_string(c.partNo) + " " + std::to_string(c.size));
        // `size` may be less than this buffer but never more. After a failure only the result is
        // checked, not what is left in the buffer.
        char name[32] = "untouched";
        EXPECT_EQ(TERVDiskDevicePartitionNameGet(c.disk, c.partNo, name, c.size), c.name ? 0 : -1);
        if (c.name) {
            EXPECT_STREQ(name, c.name);
        }
        char path[32] = "untouched";
        // The path gets the same size limit as the name although it is five characters longer, so
        // one case can accept the name and refuse the path.
        EXPECT_EQ(TERVDiskDevicePartitionPathGet(c.disk, c.partNo, path, c.size), c.path ? 0 : -1);
        if (c.path) {
            EXPECT_STREQ(path, c.path);
        }
    }
}

TEST(DiskPartitionNames, SdScheme)
{
    Model(false);
    // All trailing digits count as the partition number, so "sda10" is 10 and not 0. A leading
    // /dev/ stays in the base.
    ExpectNumGet({
        {"sda", 0, "sda"},
        {"sda10", 10, "sda"},
        {"/dev/sdq5", 5, "/dev/sdq"},
        {"", -1, ""},
        {"7", -1, ""},  // a number without a name
    });
    txmtest::SyslogClear();
    // The size is measured against the input, not the result. "sdq5" needs 4 characters and a
    // terminator, so 5 is enough, while 4 is refused even though "sdq" would fit.
    ExpectRemove({
        {"sdq5", 32, 0, "sdq"},
        {"/dev/sdga12", 32, 0, "/dev/sdga"},
        {"sdq", 32, 0, "sdq"},
        {"sdq5", 5, 0, "sdq"},
        {"sdq5", 4, -1, "untouched"},
    });
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BUFFER_TOO_SMALL);
    // A single message after five cases: the four successful ones log nothing.
    EXPECT_EQ(txmtest::SyslogMessages(),
              std::vector<std::string>{"buffer size of szDiskPath should be longer than string length of szPartPath"});

    txmtest::SyslogClear();
    ExpectNames({
        {"/dev/sdq", 2, 32, "sdq2", "/dev/sdq2"},
        {"sdq", 12, 32, "sdq12", "/dev/sdq12"},
        {"sdq", 1, 5, "sdq1", nullptr},  // "/dev/sdq1" needs 10 bytes
        {"sdq", 1, 4, nullptr, nullptr},  // not cut to "sdq", the whole disk
    });
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BUFFER_TOO_SMALL);
    // Running out of room here sets the error code without a log line, unlike
    // TERVDiskPartitionNumRemove above.
    EXPECT_TRUE(txmtest::SyslogMessages().empty());
}

TEST(DiskPartitionNames, SasScheme)
{
    Model(true);
    // A SAS disk name itself ends in digits, so a number counts as a partition only after a "p".
    // "sas12p" has the "p" but no number: the result is -1, yet the base is still written as
    // "sas12".
    ExpectNumGet({
        {"sas3p2", 2, "sas3"},
        {"sas3", 0, "sas3"},
        {"sas12p", -1, "sas12"},
        {"", -1, ""},
    });
    // The unfinished "sas12p" is treated differently here: it succeeds and comes back whole, as a
    // name with no partition to remove.
    ExpectRemove({
        {"sas12p3", 32, 0, "sas12"},
        {"/dev/sas3p10", 32, 0, "/dev/sas3"},
        {"sas12p", 32, 0, "sas12p"},
        {"sas12", 32, 0, "sas12"},
    });
    // The "p" has to be inserted, otherwise disk 3 partition 2 would read as disk 32.
    ExpectNames({
        {"/dev/sas3", 2, 32, "sas3p2", "/dev/sas3p2"},
    });
}

TEST(DiskPartitionNames, BadArgumentsAndTheBootDevice)
{
    Model(false);
    struct Case {
        const char *disk;
        int partNo;
        const char *line;
    };
    // Partition numbers start at 1, so 0 is refused just as -1 and a null disk are. The boot
    // device is turned away by name, with or without /dev/.
    const Case cases[] = {
        {"/dev/sdq", 0, "out put szPartitionPath can not be NULL and path length can't be zero"},
        {"/dev/sdq", -1, "out put szPartitionPath can not be NULL and path length can't be zero"},
        {nullptr, 1, "out put szPartitionPath can not be NULL and path length can't be zero"},
        {"/dev/tervboot", 1, "we don't generate tervboot partition name here"},
        {"tervboot", 2, "we don't generate tervboot partition name here"},
    };
    for (const auto &c : cases) {
        // The disk may be null, so the expected log line labels the case instead.
        SCOPED_TRACE(c.line);
        txmtest::SyslogClear();
        char name[32] = "untouched";
        EXPECT_EQ(TERVDiskDevicePartitionNameGet(c.disk, c.partNo, name, sizeof(name)), -1);
        EXPECT_STREQ(name, "untouched");
        EXPECT_EQ(txmtest::SyslogMessages(), std::vector<std::string>{c.line});
    }
    char name[32];
    txmtest::SyslogClear();
    EXPECT_EQ(TERVDiskDevicePartitionPathGet("/dev/tervboot", 1, name, sizeof(name)), -1);
    // The path is built from the name, so the name's refusal is logged first and the path call
    // then adds its own line.
    EXPECT_EQ(txmtest::SyslogMessages(), (std::vector<std::string>{"we don't generate tervboot partition name here",
                                                                     "fail to get device partition name"}));
    EXPECT_EQ(TERVDiskDevicePartitionNameGet("sdq", 1, name, 0), -1);
    EXPECT_EQ(TERVDiskDevicePartitionPathGet("sdq", 1, nullptr, 32), -1);
    EXPECT_EQ(TERVDiskPartitionNumGet(nullptr, name, sizeof(name)), -1);
    // A size of 1 leaves room for nothing but the terminator and counts as a bad argument, not as
    // a buffer that is too small.
    EXPECT_EQ(TERVDiskPartitionNumGet("sda1", name, 1), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    EXPECT_EQ(TERVDiskPartitionNumRemove("sda1", name, 0), -1);
    EXPECT_EQ(TERVDiskPartitionNumRemove(nullptr, name, sizeof(name)), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

}  // namespace
