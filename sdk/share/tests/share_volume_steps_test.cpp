// The share setter's volume steps on internal volumes: the writable check
// and the write-bio switch of RAID 5 and 6 arrays.
#include <gtest/gtest.h>

#include <string>

#include "../src/share_set_internal.h"  // the share folder's own steps
#include "tlibc_err.h"
#include "txm_internal_volumes.h"
#include "txm_test.h"

namespace {

// Both tests run on one described machine: volume1 on md2, volume2 on the RAID 5 array md3,
// volume3 read-only on md4 and volume4 unmounted on md5. Nothing is set up for volume5, so a path
// under it serves as the unknown volume.
class ShareVolumeSteps : public ::testing::Test {
protected:
    void SetUp() override
    {
        txmtest::WriteFile("/etc.defaults/tervinfo.conf", "maxdisks=\"4\"\n");
        machine_.AddRaidVolume({.array = {.md = 2}, .path = "/volume1"});
        machine_.AddRaidVolume(
            {.array = {.md = 3, .kernelLevel = 5, .members = {"sdc3", "sdd3", "sde3"}}, .path = "/volume2"});
        machine_.AddRaidVolume({.array = {.md = 4, .members = {"sdf3", "sdg3"}}, .path = "/volume3", .readOnly = true});
        machine_.AddRaidVolume({.array = {.md = 5, .members = {"sdh3", "sdi3"}}, .path = "/volume4", .mounted = false});
        machine_.Write();
    }
    txmtest::InternalVolumes machine_;
};

TEST_F(ShareVolumeSteps, WritableCheckOfInternalVolumes)
{
    struct Case {
        const char *path;
        int want;
        int err;
    };
    const Case cases[] = {
        {"/volume1/docs", 1, 0},
        {"/volume3/docs", 0, TLIBC_ERR_READ_ONLY_FS},
        {"/volume4/docs", 0, TLIBC_ERR_VOLUME_INFO},
        {"/volume5/docs", 0, TLIBC_ERR_NOT_EXIST},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        // Cleared for each path, so that a code left by the row before cannot satisfy the
        // comparison below.
        TLIBC_ERR_SET(0);
        EXPECT_EQ(terv_share::ShareVolumeWritableCheck(c.path), c.want);
        if (c.want == 0) {
            EXPECT_EQ(TLIBCErrGet(), c.err);
        }
    }
}

TEST_F(ShareVolumeSteps, WriteBioSwitchedOffOnParityArraysOnly)
{
    EXPECT_EQ(terv_share::ShareWriteBioCheckAndSet("/volume2/docs"), 0);
    EXPECT_EQ(txmtest::ReadFileOr("/sys/block/md3/md/writebio", "(none)"), "0\n");
    EXPECT_EQ(terv_share::ShareWriteBioCheckAndSet("/volume1/docs"), 0);
    // md2 is described without a parity level. The call succeeds for it too, so only the absence
    // of the file shows that the array was passed over.
    EXPECT_FALSE(tlibc::ExistsNoFollow("/sys/block/md2/md/writebio"));

    // A machine that takes USB volumes leaves the arrays alone.
    txmtest::RemoveAll("/sys/block/md3/md/writebio");
    txmtest::WriteFile("/etc.defaults/tervinfo.conf", "support_usb_volume=\"yes\"\n");
    EXPECT_EQ(terv_share::ShareWriteBioCheckAndSet("/volume2/docs"), 0);
    // The file of the first call was removed above, so finding none here shows that this call
    // wrote nothing although it returned 0.
    EXPECT_FALSE(tlibc::ExistsNoFollow("/sys/block/md3/md/writebio"));
}

}  // namespace
