// Metadata that follows an object to its new name or goes with it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ea_test_util.h"
#include "smb_attr_stand_in.h"
#include "terv_share.h"
#include "tlibc_err.h"
#include "txm_stand_in.h"
#include "txm_test.h"

namespace {

// Neither queue hears of these; the index tests cover the notices.
constexpr TERV_EA_NOTIFY kQuiet = {0, 0};

// Objects on an ext4 volume at /volume2, which keeps the SMB bits.
class EARename : public testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test works on "/volume2" unless
    // the volume came up.
    void SetUp() override
    {
        ASSERT_TRUE(volume_.ok());
        txmtest::PlaceStandIn("/usr/terv/bin/tervacltool");
        txmtest::MakeDirs("/volume2/s");
    }

    // An object with both flat streams and a per-file directory.
    static void WithMetadata(const std::string &name)
    {
        // Each value ends in the name it was written under. After a move the content tells whose
        // metadata sits at a path, which existence alone would not show.
        txmtest::WriteFile("/volume2/s/" + name, "data");
        txmtest::WriteFile("/volume2/s/@eaDir/" + name + "@TervResource", "resource of " + name);
        txmtest::WriteFile("/volume2/s/@eaDir/" + name + "@TervEAStream", "streams of " + name);
        txmtest::WriteFile("/volume2/s/@eaDir/" + name + "/TERVother", "other of " + name);
    }

    // Members are destroyed in reverse order, so the volume outlives smb_.
    eatest::Ext4Volume volume_;
    SmbAttrStandIn smb_;
};

TEST_F(EARename, StreamsAndDirectoryFollowTheObject)
{
    WithMetadata("a");
    // The object moves first and on its own; TERVEARename then carries only the metadata, though
    // the old path no longer exists.
    ASSERT_EQ(rename("/volume2/s/a", "/volume2/s/b"), 0);
    // The type -1 leaves the file system to be detected from the path. The other tests pass a
    // number to pick the branch directly.
    ASSERT_EQ(TERVEARename("/volume2/s/a", "/volume2/s/b", -1, &kQuiet), 0);
    EXPECT_EQ(txmtest::ReadFile("/volume2/s/@eaDir/b@TervResource"), "resource of a");
    EXPECT_EQ(txmtest::ReadFile("/volume2/s/@eaDir/b@TervEAStream"), "streams of a");
    EXPECT_EQ(txmtest::ReadFile("/volume2/s/@eaDir/b/TERVother"), "other of a");
    for (const char *gone : {"/volume2/s/@eaDir/a@TervResource", "/volume2/s/@eaDir/a@TervEAStream",
                             "/volume2/s/@eaDir/a"}) {
        EXPECT_FALSE(tlibc::ExistsNoFollow(gone)) << gone;
    }
    // Carrying the metadata also leaves the archive bit set on the new name. The mask keeps other
    // bits from mattering.
    EXPECT_EQ(smb_stand_in::Bits("/volume2/s/b") & TERVST_SMB_ARCHIVE, static_cast<uint32_t>(TERVST_SMB_ARCHIVE));

    // With nothing to carry each move finds nothing to do.
    txmtest::WriteFile("/volume2/s/d", "data");
    EXPECT_EQ(TERVEARename("/volume2/s/c", "/volume2/s/d", 2, &kQuiet), 0);
}

TEST_F(EARename, ANewNamesOwnMetadataGivesWay)
{
    WithMetadata("a");
    WithMetadata("b");
    // Neither object is renamed here, as the call works on the names. "b" already has a filled
    // directory, and rename(2) refuses to replace one that is not empty, so the old one has to
    // give way first.
    ASSERT_EQ(TERVEARename("/volume2/s/a", "/volume2/s/b", 2, &kQuiet), 0);
    EXPECT_EQ(txmtest::ReadFile("/volume2/s/@eaDir/b/TERVother"), "other of a");
    EXPECT_EQ(txmtest::ReadFile("/volume2/s/@eaDir/b@TervResource"), "resource of a");

    // Streams in the older layout are upgraded before they move.
    txmtest::WriteFile("/volume2/s/c", "data");
    txmtest::WriteFile("/volume2/s/@eaDir/c/TERV:Resource", "old resource");
    // Two steps in one call: "c/TERV:Resource" becomes "c@TervResource", which then moves to
    // "e@TervResource".
    EXPECT_EQ(TERVEARename("/volume2/s/c", "/volume2/s/e", 2, &kQuiet), 0);
    EXPECT_EQ(txmtest::ReadFile("/volume2/s/@eaDir/e@TervResource"), "old resource");
}

TEST_F(EARename, FatLikeVolumesMoveTheCompanion)
{
    txmtest::WriteFile("/volume2/s/._a", "companion of a");
    txmtest::WriteFile("/volume2/s/._b", "companion of b");
    txmtest::WriteFile("/volume2/s/@eaDir/a/TERVother", "other of a");
    // Type 1 keeps the streams in "._a" beside the object. The per-file directory still lives in
    // "@eaDir" and moves along with the companion.
    EXPECT_EQ(TERVEARename("/volume2/s/a", "/volume2/s/b", 1, &kQuiet), 0);
    EXPECT_EQ(txmtest::ReadFile("/volume2/s/._b"), "companion of a");
    EXPECT_FALSE(tlibc::ExistsNoFollow("/volume2/s/._a"));
    EXPECT_EQ(txmtest::ReadFile("/volume2/s/@eaDir/b/TERVother"), "other of a");

    // Without a companion nothing moves, not even the directory.
    txmtest::WriteFile("/volume2/s/@eaDir/c/TERVother", "other of c");
    EXPECT_EQ(TERVEARename("/volume2/s/c", "/volume2/s/d", 4, &kQuiet), 0);
    EXPECT_TRUE(tlibc::ExistsNoFollow("/volume2/s/@eaDir/c/TERVother"));
    // A null path is refused with -1 and an error code, unlike the 0 for having nothing to move.
    EXPECT_EQ(TERVEARename(nullptr, "/volume2/s/d", 4, &kQuiet), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

TEST_F(EARename, RemovalTakesTheMetadataAndAnEmptyEADir)
{
    WithMetadata("a");
    // A ".cover" file does not count as content: once a's metadata is gone it is all that is left,
    // and the folder goes with it.
    txmtest::WriteFile("/volume2/s/@eaDir/.cover", "cover");
    ASSERT_EQ(TERVEARemove("/volume2/s/a", -1, &kQuiet), 0);
    EXPECT_FALSE(tlibc::ExistsNoFollow("/volume2/s/@eaDir"));
    EXPECT_EQ(smb_stand_in::Bits("/volume2/s/a") & TERVST_SMB_ARCHIVE, static_cast<uint32_t>(TERVST_SMB_ARCHIVE));

    // Another object's streams keep the folder.
    WithMetadata("a");
    WithMetadata("b");
    txmtest::WriteFile("/volume2/s/@eaDir/.cover", "cover");
    // The cover survives this time, so it must not be deleted before the folder is known to hold
    // nothing else.
    ASSERT_EQ(TERVEARemove("/volume2/s/a", 2, &kQuiet), 0);
    EXPECT_EQ(txmtest::ReadFile("/volume2/s/@eaDir/.cover"), "cover");
    EXPECT_TRUE(tlibc::ExistsNoFollow("/volume2/s/@eaDir/b@TervResource"));
    EXPECT_FALSE(tlibc::ExistsNoFollow("/volume2/s/@eaDir/a@TervResource"));
}

TEST_F(EARename, RemovalByFileSystemType)
{
    WithMetadata("a");
    // Of the three pieces of metadata only "a@TervEAStream" stays; the resource stream and the
    // directory go.
    EXPECT_EQ(TERVEARemoveKeepStream("/volume2/s/a", 2), 0);
    EXPECT_FALSE(tlibc::ExistsNoFollow("/volume2/s/@eaDir/a@TervResource"));
    EXPECT_FALSE(tlibc::ExistsNoFollow("/volume2/s/@eaDir/a"));
    EXPECT_EQ(txmtest::ReadFile("/volume2/s/@eaDir/a@TervEAStream"), "streams of a");

    // HFS+ keeps its metadata with the object.
    WithMetadata("b");
    // Success here means there was nothing to do, so the stream planted in "@eaDir" must still be
    // there.
    EXPECT_EQ(TERVEARemove("/volume2/s/b", 6, &kQuiet), 0);
    EXPECT_TRUE(tlibc::ExistsNoFollow("/volume2/s/@eaDir/b@TervResource"));

    // FAT-like: the companion.
    txmtest::WriteFile("/volume2/s/._c", "companion");
    EXPECT_EQ(TERVEARemove("/volume2/s/c", 1, &kQuiet), 0);
    EXPECT_FALSE(tlibc::ExistsNoFollow("/volume2/s/._c"));
    // A name too long for a companion has none to remove.
    const std::string longName = "/volume2/s/" + std::string(254, 'n');
    EXPECT_EQ(TERVEARemove(longName.c_str(), 4, &kQuiet), 0);
}

TEST(EAFsType, DetectedOnExt4AndTmpfs)
{
    // Both count as native file systems: streams in "@eaDir".
    eatest::Ext4Volume volume;
    ASSERT_TRUE(volume.ok());
    txmtest::PlaceStandIn("/usr/terv/bin/tervacltool");
    for (const std::string dir : {"/volume2/s", "/volume1/s"}) {
        SCOPED_TRACE(dir);
        txmtest::WriteFile(dir + "/a", "data");
        txmtest::WriteFile(dir + "/@eaDir/a@TervResource", "resource");
        EXPECT_EQ(TERVEARename((dir + "/a").c_str(), (dir + "/b").c_str(), -1, &kQuiet), 0);
        EXPECT_EQ(txmtest::ReadFile(dir + "/@eaDir/b@TervResource"), "resource");
        // No object was ever written at "b", so detection has to work for a path that does not
        // exist.
        EXPECT_EQ(TERVEARemove((dir + "/b").c_str(), -1, &kQuiet), 0);
        EXPECT_FALSE(tlibc::ExistsNoFollow(dir + "/@eaDir"));
    }
}

}  // namespace
