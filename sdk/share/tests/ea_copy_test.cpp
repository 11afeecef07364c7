// Metadata that follows a copied or moved object between the layouts of
// native, FAT-like and HFS+ file systems. Only ext4 and tmpfs mount here:
// the other layouts are chosen by the type codes the calls take.
#include <gtest/gtest.h>

#include <string>

#include "ea_native_stand_in.h"
#include "ea_test_util.h"
#include "smb_attr_stand_in.h"
#include "terv_share.h"
#include "tlibc_err.h"
#include "txm_stand_in.h"
#include "txm_test.h"

namespace {

using Values = std::map<std::string, std::string>;

constexpr int kNative = 2, kFat = 1, kNtfs = 4, kHfs = 6;

const std::string kFinderInfo = std::string("TEXTttxt") + std::string(24, '\x01');
const std::string kFork(700, 'R');
// Values fit one attribute block of the tests' small ext4 volumes.
const Values kAttrs = {{"com.example.tag", "red"}, {"note", std::string(900, 'n')}};

class EACopy : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(volume_.ok());
        txmtest::PlaceStandIn("/usr/terv/bin/tervacltool");
        for (const char *dir : {"/volume2/s", "/volume2/t", "/volume2/u"}) txmtest::MakeDirs(dir);
    }

    // An object with both flat streams, a per-file directory and a cover.
    static void WithMetadata(const std::string &dir, const std::string &name)
    {
        txmtest::WriteFile(dir + "/" + name, "data");
        txmtest::WriteFile(dir + "/@eaDir/" + name + "@TervResource", eatest::ResourceStream(kFinderInfo, kFork));
        ASSERT_TRUE(eatest::WriteValues((dir + "/@eaDir/" + name + "@TervEAStream").c_str(), kAttrs));
        txmtest::WriteFile(dir + "/@eaDir/" + name + "/TERVother", "other");
        txmtest::MakeDirs(dir + "/@eaDir/" + name + "/inner");
        txmtest::WriteFile(dir + "/@eaDir/.cover", "cover");
    }

    eatest::Ext4Volume volume_;
    SmbAttrStandIn smb_;
};

TEST_F(EACopy, NativeToNativeCopiesOrMovesEverything)
{
    WithMetadata("/volume2/s", "a");
    const std::string resource = txmtest::ReadFile("/volume2/s/@eaDir/a@TervResource");
    txmtest::WriteFile("/volume2/t/a", "data");
    ASSERT_EQ(TERVEACopy("/volume2/s/a", "/volume2/t/a", 0, 0, -1, -1, 0, 0), 0);
    txmtest::WriteFile("/volume2/u/a", "data");
    ASSERT_EQ(TERVEACopy("/volume2/t/a", "/volume2/u/a", 1, 0, kNative, kNative, 0, 0), 0);

    // The copy left the source alone; the move took everything along.
    for (const std::string dir : {"/volume2/s", "/volume2/u"}) {
        SCOPED_TRACE(dir);
        EXPECT_EQ(txmtest::ReadFile(dir + "/@eaDir/a@TervResource"), resource);
        EXPECT_EQ(eatest::Values((dir + "/@eaDir/a@TervEAStream").c_str()), kAttrs);
        EXPECT_EQ(txmtest::ReadFile(dir + "/@eaDir/a/TERVother"), "other");
    }
    EXPECT_FALSE(tlibc::ExistsNoFollow("/volume2/u/@eaDir/a/inner"));
    EXPECT_FALSE(tlibc::ExistsNoFollow("/volume2/t/@eaDir"));
    EXPECT_EQ(smb_stand_in::Bits("/volume2/u/a") & TERVST_SMB_ARCHIVE, static_cast<uint32_t>(TERVST_SMB_ARCHIVE));
}

TEST_F(EACopy, CompanionOfFatLikeVolumesAndBack)
{
    WithMetadata("/volume2/s", "a");
    // Native to FAT: one "._" file with Finder Info, fork and attributes.
    txmtest::WriteFile("/volume2/t/a", "data");
    ASSERT_EQ(TERVEACopy("/volume2/s/a", "/volume2/t/a", 0, 0, kNative, kFat, 0, 0), 0);
    const std::string ad = txmtest::ReadFile("/volume2/t/._a");
    EXPECT_EQ(eatest::AdEntry(ad, 9).substr(0, 32), kFinderInfo);
    EXPECT_EQ(eatest::AdEntry(ad, 2), kFork);
    EXPECT_EQ(eatest::Values("/volume2/t/._a"), kAttrs);
    EXPECT_FALSE(tlibc::ExistsNoFollow("/volume2/t/@eaDir"));

    // Between FAT-like volumes the companion goes unchanged; a move takes it.
    txmtest::WriteFile("/volume2/u/a", "data");
    ASSERT_EQ(TERVEACopy("/volume2/t/a", "/volume2/u/a", 1, 0, kFat, kNtfs, 0, 0), 0);
    EXPECT_EQ(txmtest::ReadFile("/volume2/u/._a"), ad);
    EXPECT_FALSE(tlibc::ExistsNoFollow("/volume2/t/._a"));

    // FAT to native: both stream files again.
    txmtest::WriteFile("/volume2/t/b", "data");
    ASSERT_EQ(TERVEACopy("/volume2/u/a", "/volume2/t/b", 0, 0, kNtfs, kNative, 0, 0), 0);
    const std::string resource = txmtest::ReadFile("/volume2/t/@eaDir/b@TervResource");
    EXPECT_EQ(eatest::AdEntry(resource, 9), kFinderInfo);
    EXPECT_EQ(eatest::AdEntry(resource, 2), kFork);
    EXPECT_EQ(eatest::Values("/volume2/t/@eaDir/b@TervEAStream"), kAttrs);
}

TEST_F(EACopy, NativeMoveToFatRemovesTheSourceStreams)
{
    WithMetadata("/volume2/s", "a");
    txmtest::WriteFile("/volume2/t/a", "data");
    ASSERT_EQ(TERVEACopy("/volume2/s/a", "/volume2/t/a", 1, 0, kNative, kFat, 0, 0), 0);
    EXPECT_EQ(eatest::Values("/volume2/t/._a"), kAttrs);
    EXPECT_FALSE(tlibc::ExistsNoFollow("/volume2/s/@eaDir"));

    // Without a resource stream the attributes still reach the companion.
    txmtest::WriteFile("/volume2/s/b", "data");
    ASSERT_TRUE(eatest::WriteValues("/volume2/s/@eaDir/b@TervEAStream", kAttrs));
    txmtest::WriteFile("/volume2/t/b", "data");
    ASSERT_EQ(TERVEACopy("/volume2/s/b", "/volume2/t/b", 0, 0, kNative, kFat, 0, 0), 0);
    EXPECT_EQ(eatest::Values("/volume2/t/._b"), kAttrs);
}

TEST_F(EACopy, NativeAttributesOfHfs)
{
    EANativeStandIn native;
    WithMetadata("/volume2/s", "a");
    txmtest::WriteFile("/volume2/t/a", "data");
    ASSERT_EQ(EACopyByFSType("/volume2/s/a", "/volume2/t/a", 0, kNative, kHfs), 0);
    char value[2048];
    for (const auto &[name, want] : kAttrs) {
        int n = TERVEAXattrGet("/volume2/t/a", name.c_str(), value, sizeof value);
        EXPECT_EQ(std::string(value, n > 0 ? n : 0), want) << name;
    }
    int n = TERVEAXattrGet("/volume2/t/a", TERV_EA_XATTR_FINDER_INFO, value, sizeof value);
    EXPECT_EQ(std::string(value, n > 0 ? n : 0), kFinderInfo);
    EXPECT_EQ(txmtest::ReadFile(ea_stand_in::ForkFile("/volume2/t/a")), kFork);

    // HFS+ to HFS+: every native attribute.
    txmtest::WriteFile("/volume2/u/a", "data");
    ASSERT_EQ(EACopyByFSType("/volume2/t/a", "/volume2/u/a", 0, kHfs, kHfs), 0);
    n = TERVEAXattrGet("/volume2/u/a", "note", value, sizeof value);
    EXPECT_EQ(std::string(value, n > 0 ? n : 0), kAttrs.at("note"));
    EXPECT_EQ(txmtest::ReadFile(ea_stand_in::ForkFile("/volume2/u/a")), kFork);

    // A move empties the source's streams.
    txmtest::WriteFile("/volume2/u/b", "data");
    ASSERT_EQ(EACopyByFSType("/volume2/s/a", "/volume2/u/b", 1, kNative, kHfs), 0);
    EXPECT_FALSE(tlibc::ExistsNoFollow("/volume2/s/@eaDir/a@TervEAStream"));
    EXPECT_FALSE(tlibc::ExistsNoFollow("/volume2/s/@eaDir/a@TervResource"));
}

TEST_F(EACopy, Failures)
{
    EXPECT_EQ(TERVEACopy("/volume2/s/a", "nodir", 0, 0, kNative, -1, 0, 0), -1);
    EXPECT_TRUE(txmtest::SyslogContains("Failed to strrchr '/' of nodir"));
    EXPECT_EQ(TERVEACopy(nullptr, "/volume2/t/a", 0, 0, kNative, kNative, 0, 0), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);

    // A companion name too long for FAT ends the copy quietly.
    const std::string longName = "/volume2/s/" + std::string(254, 'n');
    EXPECT_EQ(TERVEACopy(longName.c_str(), "/volume2/t/x", 0, 0, kFat, kNative, 0, 0), 0);
    EXPECT_TRUE(txmtest::SyslogContains("filename too long"));
}

}  // namespace
