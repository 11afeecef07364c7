// The cached enclosure list: one flat block, reused until sysfs changes, rebuilt when not ready.
#include <gtest/gtest.h>

#include <string>

#include "terv_enclosure.h"
#include "tlibc_err.h"
#include "txm_sas_fixture.h"
#include "txm_test.h"

namespace {

// These tests build a small SAS topology in sysfs, ask for the enclosure list, and use the number
// of recorded SMP requests to tell a rebuild from a cached answer. FakeSmp answers for the
// expanders from the frames that BuildSasTopology gives it, so it has to exist before the topology
// is built. A build of two enclosures costs two requests, and a reused list costs none. Lists from
// the cache go back through TERVEnclosureCacheListFree, while the serialized list goes back
// through TERVEnclosureFlatListFree.
int Count(const ENCLOSURE_LIST *flat)
{
    int n = 0;
    for (; flat != nullptr; flat = flat->next) ++n;
    return n;
}

TEST(EnclosureCache, SerializedListIsOneFlatBlock)
{
    txmtest::FakeSmp smp;
    txmtest::BuildSasTopology(txmtest::SasChain(2), smp);
    txmtest::WriteFile("/tmp/sas_enclosure_id_mapping", "/dev/sg2=\"1\"\n/dev/sg3=\"2\"\n/dev/sg4=\"3\"\n");
    ENCLOSURE_LIST *flat = nullptr;
    int size = TERVEnclosureSerializedListGet(&flat);
    ASSERT_GT(size, 1024);  // three enclosures do not fit the first size
    // The size comes in whole steps of 1024, so a size above 1024 is at least 2048.
    EXPECT_EQ(size % 1024, 0);
    ASSERT_EQ(TERVEnclosureFlatListCheck(flat), 1);
    ASSERT_EQ(Count(flat), 3);
    int id = 0;
    // Id 3 belongs to /dev/sg4 in the mapping file, so the third node was looked up under its own
    // SES node.
    ASSERT_EQ(TERVEnclosureSnapshotIdGet(flat->next->next->info, &id), 0);
    EXPECT_EQ(id, 3);
    EXPECT_EQ(TERVEnclosureFlatListFree(flat), 0);
}

TEST(EnclosureCache, ReusedUntilSysfsChanges)
{
    txmtest::FakeSmp smp;
    auto recipe = txmtest::SasChain(1);
    recipe.enclosures[1].bays = {{4, 16}};
    txmtest::BuildSasTopology(recipe, smp);

    ENCLOSURE_LIST *flat = nullptr;
    ASSERT_EQ(TERVEnclosureListCacheGet(&flat), 0);
    ASSERT_EQ(TERVEnclosureFlatListCheck(flat), 1);
    ASSERT_EQ(Count(flat), 2);
    // The recipe pairs bay 4 with disk id 16, and bay 4 is index 3 because bays count from 1.
    EXPECT_EQ(flat->next->info->diskIds[3], 16);
    EXPECT_EQ(flat->notReady, 0);
    EXPECT_EQ(TERVEnclosureCacheListFree(flat), 0);
    EXPECT_EQ(smp.requests.size(), 2u);

    // Each caller gets its own copy.
    ENCLOSURE_LIST *a = nullptr, *b = nullptr;
    ASSERT_EQ(TERVEnclosureListCacheGet(&a), 0);
    ASSERT_EQ(TERVEnclosureListCacheGet(&b), 0);
    EXPECT_NE(a, b);
    a->info->diskIds[3] = 99;
    EXPECT_EQ(b->next->info->diskIds[3], 16);
    EXPECT_EQ(TERVEnclosureCacheListFree(a), 0);
    EXPECT_EQ(TERVEnclosureCacheListFree(b), 0);
    EXPECT_EQ(smp.requests.size(), 2u);

    // Each directory changes a different part of sysfs and must cause exactly one rebuild. The
    // count goes from 2 to 4, 6 and 8, and the second call of each round adds nothing.
    for (const char *added : {"/sys/block/sas30", "/sys/class/sas_device/end_device-0:40",
                              "/sys/class/enclosure/0:0:40:0"}) {
        SCOPED_TRACE(added);
        size_t before = smp.requests.size();
        txmtest::MakeDirs(added);
        ASSERT_EQ(TERVEnclosureListCacheGet(&flat), 0);
        EXPECT_EQ(TERVEnclosureCacheListFree(flat), 0);
        EXPECT_EQ(smp.requests.size(), before + 2);
        ASSERT_EQ(TERVEnclosureListCacheGet(&flat), 0);
        EXPECT_EQ(TERVEnclosureCacheListFree(flat), 0);
        EXPECT_EQ(smp.requests.size(), before + 2);
    }
}

TEST(EnclosureCache, ListNotReadyIsBuiltAgain)
{
    txmtest::FakeSmp smp;
    auto recipe = txmtest::SasChain(1);
    txmtest::BuildSasTopology(recipe, smp);
    // The frame is copied before the erase, since it is put back later to let the unit answer.
    auto unitFrame = smp.frames[recipe.enclosures[1].address];
    smp.frames.erase(recipe.enclosures[1].address);

    ENCLOSURE_LIST *flat = nullptr;
    ASSERT_EQ(TERVEnclosureListCacheGet(&flat), 0);
    EXPECT_EQ(flat->notReady, 1);
    EXPECT_EQ(Count(flat), 1);
    EXPECT_EQ(TERVEnclosureCacheListFree(flat), 0);

    smp.frames[recipe.enclosures[1].address] = unitFrame;
    // Sysfs is the same as before, so only the notReady mark of the last list can bring about this
    // rebuild.
    ASSERT_EQ(TERVEnclosureListCacheGet(&flat), 0);
    EXPECT_EQ(flat->notReady, 0);
    EXPECT_EQ(Count(flat), 2);
    EXPECT_EQ(TERVEnclosureCacheListFree(flat), 0);
}

TEST(EnclosureCache, AFailedBuildLeavesTheCacheUsable)
{
    ENCLOSURE_LIST *flat = nullptr;
    EXPECT_EQ(TERVEnclosureListCacheGet(&flat), -1);
    EXPECT_TRUE(txmtest::SyslogContains("failed to get serialized enclosure list"));
    EXPECT_TRUE(txmtest::SyslogContains("failed to enum enclosure lists"));

    // Nothing in sysfs changes between the calls but the expanders.
    txmtest::FakeSmp smp;
    txmtest::BuildSasTopology(txmtest::SasChain(0), smp);
    ASSERT_EQ(TERVEnclosureListCacheGet(&flat), 0);
    EXPECT_EQ(Count(flat), 1);
    EXPECT_EQ(TERVEnclosureCacheListFree(flat), 0);
    // A missing out pointer is refused even while a good list is cached.
    EXPECT_EQ(TERVEnclosureListCacheGet(nullptr), -1);
}

}  // namespace
