// The system and first data partition's device paths on each kind of model.
#include <gtest/gtest.h>

#include <string>

#include "terv_disk_sys_path.h"
#include "tlibc_err.h"
#include "txm_test.h"

namespace {

// The capability answers are cached per process: each model is a test case
// of its own, and so a process of its own.
class SysDevicePath : public testing::Test {
protected:
    // Call this before the first path query: once the answers are cached, a new defaults file
    // changes nothing in the process.
    static void Model(const std::string &defaults)
    {
        txmtest::WriteFile("/etc.defaults/tervinfo.conf", defaults);
        txmtest::InstallGetKeyValue();
    }

    static void ExpectPaths(const char *sys, const char *data)
    {
        char path[32] = "";
        ASSERT_EQ(TERVDiskSysDevicePathGet(path, sizeof(path)), 0);
        EXPECT_STREQ(path, sys);
        ASSERT_EQ(TERVDiskFirstDataDevicePathGet(path, sizeof(path)), 0);
        EXPECT_STREQ(path, data);
    }
};

TEST_F(SysDevicePath, RaidModelUsesTheArraysWhateverSas)
{
    // SAS is on as well, to show that RAID support decides first: without RAID the same SAS key
    // yields no path at all.
    Model("supportraid=\"yes\"\nsupportsas=\"yes\"\n");
    ExpectPaths("/dev/md0", "/dev/md2");
}

TEST_F(SysDevicePath, ModelWithoutRaidOrSasUsesTheFirstDisk)
{
    Model("supportraid=\"no\"\n");
    ExpectPaths("/dev/sda1", "/dev/sda3");
}

TEST_F(SysDevicePath, SasModelWithoutRaidHasNoPath)
{
    Model("supportsas=\"yes\"\n");
    // Both getters share one signature and must fail alike; the log is cleared each round so that
    // the message has to come from the getter under test.
    for (auto get : {TERVDiskSysDevicePathGet, TERVDiskFirstDataDevicePathGet}) {
        txmtest::SyslogClear();
        char path[32] = "untouched";
        EXPECT_EQ(get(path, sizeof(path)), -1);
        EXPECT_STREQ(path, "untouched");
        EXPECT_TRUE(txmtest::SyslogContains(
            " SAS model should goes here ! Please check tervinfo.conf or implement 1 bay sas logic here"));
    }
}

TEST_F(SysDevicePath, BuffersThatCannotTakeThePath)
{
    Model("supportraid=\"yes\"\n");
    // Sizes 0 and -1 are bad parameters and log the message; 8 would hold the eight characters of
    // the path but not the terminating null, which gives a different error without that message.
    struct Case {
        int size;
        int err;
    };
    // "/dev/md0" needs 9 bytes.
    const Case cases[] = {{0, TLIBC_ERR_BAD_PARAMETER}, {-1, TLIBC_ERR_BAD_PARAMETER}, {8, TLIBC_ERR_BUFFER_TOO_SMALL}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        txmtest::SyslogClear();
        char path[32] = "untouched";
        EXPECT_EQ(TERVDiskSysDevicePathGet(path, c.size), -1);
        EXPECT_STREQ(path, "untouched");
        EXPECT_EQ(TLIBCErrGet(), c.err);
        EXPECT_EQ(txmtest::SyslogContains("out put szDevPath can not be NULL and path length can't be zero"),
                  c.err == TLIBC_ERR_BAD_PARAMETER);
    }
    EXPECT_EQ(TERVDiskSysDevicePathGet(nullptr, 32), -1);
    EXPECT_EQ(TERVDiskFirstDataDevicePathGet(nullptr, 32), -1);
    // Exactly nine bytes, eight characters and the terminator, must be enough.
    char path[9];
    EXPECT_EQ(TERVDiskSysDevicePathGet(path, sizeof(path)), 0);
    EXPECT_STREQ(path, "/dev/md0");
}

}  // namespace
