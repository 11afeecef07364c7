// The flash cache layer: its row, what it can do, its configuration, creating, changing and unloading.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "terv_flash_cache.h"
#include "terv_space.h"
#include "terv_vspace.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"
#include "txm_flash_cache.h"
#include "txm_md_model.h"
#include "txm_test.h"

namespace {

using Args = std::vector<std::string>;
// 64 bits wide, since products such as 500 * kGiB do not fit in 32.
constexpr uint64_t kGiB = 1ULL << 30;
// The device that the fake library hands out on create and load, and the one its statistics know.
constexpr const char *kCacheDev = "/dev/mapper/cachedev_0";

// The row is the first argument of the layer's functions, much like an object pointer. It is
// looked up by layer id on each use.
const VSPACE_LAYER_IMPL_ROW *Row()
{
    return TERVVSpaceImplGet(VSPACE_LAYER_FCACHE);
}

// The cached volume "/volume1" on "/dev/md2".
struct Volume : tlibc::Slot<SPACE_INFO, TERVSpaceInfoListFree> {
    Volume() : Slot(TERVSpaceInfoAlloc())
    {
        snprintf(p->szPath, sizeof p->szPath, "/dev/md2");
        snprintf(p->szPoolPath, sizeof p->szPoolPath, "/dev/md2");
        // The reference path is what finds a space's configuration row; tests change it to get a
        // space without one.
        snprintf(p->szReferencePath, sizeof p->szReferencePath, "/volume1");
        // Status looks the cache up by this path, so it has to match an entry of the library's
        // statistics.
        snprintf(p->szLayerDevPath, sizeof p->szLayerDevPath, "%s", kCacheDev);
        p->spaceType = SPACE_TYPE_VOLUME;
    }
};

// The configuration row of "/volume1": SSD space "/dev/md3" in front of
// "/dev/md2", words 5 to 8 "0 7 8 9".
std::vector<std::string> VolumeRow()
{
    // Starts from the helper's full row and replaces words by index, so the words not named here
    // keep the helper's values.
    std::vector<std::string> row = txmtest::FlashCacheConfRow();
    row[0] = "ssd-uuid";
    row[1] = "/dev/md3";
    // The word the change tests replace. The old value is also what an outdated row is deleted by.
    row[2] = "raid-uuid-old";
    row[3] = "/dev/md2";
    row[4] = "/volume1";
    row[6] = "7";
    row[7] = "8";
    row[8] = "9";
    row[14] = "1";
    return row;
}

// The configuration list as the library hands it out.
void ConfFree(FLASHCACHE_CONF *conf) { FlashCache_ConfFree(Row(), conf); }

// Reads the list while being constructed, so Place() has to run before a Conf is declared. On
// failure p is null, which is why tests check it before use.
struct Conf : tlibc::Slot<FLASHCACHE_CONF, ConfFree> {
    Conf() : Slot(static_cast<FLASHCACHE_CONF *>(FlashCache_ConfGet(Row()))) {}
};

// Tests describe the library in lib_ and then call Place() to put it into effect. A later edit of
// lib_ needs another Place(), which also starts the record of calls afresh.
class FlashCacheLayer : public testing::Test {
protected:
    void SetUp() override
    {
        // Has to come first: the next lines overwrite system files and cover /proc/meminfo. A
        // fatal failure in SetUp keeps the test body from running.
        ASSERT_TRUE(txmtest::InSandbox());
        txmtest::WriteFile("/etc.defaults/tervinfo.conf", "support_ssd_cache=\"yes\"\n");
        // Fixed memory figures, so that the results do not depend on the machine the test runs on.
        txmtest::BindProcFile("/proc/meminfo",
                              "MemTotal: 4194304 kB\nMemFree: 1000000 kB\nBuffers: 500000 kB\nCached: 500000 kB\n");
        lib_.configs = {VolumeRow()};
        // An answer is the return code followed by the output value, and "-1" alone is a failure.
        // 500 GiB is above the other limits in these tests, so memory does not decide unless a
        // case lowers it.
        lib_.answers["TERVFlashCacheCountByMemSize"] = "0 " + std::to_string(500 * kGiB);
        lib_.answers["TERVFlashCacheCreate"] = std::string("0 ") + kCacheDev;
        lib_.answers["TERVFlashCacheLoad"] = std::string("0 ") + kCacheDev;
        // The one cache with statistics. A layer path that differs from it counts as not found.
        lib_.stats = {{kCacheDev, "/dev/md3", 1}};
    }

    void Place() { txmtest::PlaceFlashCacheLibrary(lib_); }

    txmtest::FlashCacheLibrary lib_;
};

TEST_F(FlashCacheLayer, RowOfTheTable)
{
    const VSPACE_LAYER_IMPL_ROW *row = Row();
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->name, "FCACHE");
    // This layer leaves the slot empty, so a caller has to check it before calling.
    EXPECT_EQ(row->OnlineResize, nullptr);
    EXPECT_EQ(row->Init(row, 0), 0);
    EXPECT_EQ(row->Extra(row), 1);
    EXPECT_EQ(row->IsSupported(row), 1);
    // The setting is read on each query: the same row changes its answer without another Init.
    txmtest::WriteFile("/etc.defaults/tervinfo.conf", "support_ssd_cache=\"no\"\n");
    EXPECT_EQ(row->IsSupported(row), 0);
}

TEST_F(FlashCacheLayer, CanDoByTypeActionAndConfiguration)
{
    // The value does not matter, only whether the request carries a pointer. A real configuration
    // would have another type.
    int conf = 0;
    struct Case {
        int spaceType;
        bool withConf;
        int action;
        int isCreate;
        int want;
    };
    // Volumes and iSCSI spaces qualify. Create and load also need isCreate or a configuration,
    // while delete and change need neither. Pools and SSD cache spaces are refused even with both,
    // as the pool row shows.
    const Case cases[] = {
        {SPACE_TYPE_VOLUME, false, VSPACE_ACTION_CREATE, 1, 1},
        {SPACE_TYPE_ISCSI, false, VSPACE_ACTION_LOAD, 1, 1},
        {SPACE_TYPE_VOLUME, false, VSPACE_ACTION_CREATE, 0, 0},
        {SPACE_TYPE_VOLUME, false, VSPACE_ACTION_LOAD, 0, 0},
        {SPACE_TYPE_ISCSI, false, 4, 0, 0},
        {SPACE_TYPE_VOLUME, true, VSPACE_ACTION_LOAD, 0, 1},
        {SPACE_TYPE_VOLUME, false, VSPACE_ACTION_DELETE, 0, 1},
        {SPACE_TYPE_VOLUME, false, VSPACE_ACTION_CHANGE, 0, 1},
        {SPACE_TYPE_POOL, true, VSPACE_ACTION_CREATE, 1, 0},
        {SPACE_TYPE_SSD_CACHE, true, VSPACE_ACTION_DELETE, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.spaceType << " action " << c.action << " create "
                                        << c.isCreate << " conf " << c.withConf);
        VSPACE_CANDO_REQ req{c.spaceType, c.withConf ? &conf : nullptr, c.action, c.isCreate};
        EXPECT_EQ(FlashCache_CanDo(Row(), &req), c.want);
    }
    // A missing request means "cannot do", not an error code.
    EXPECT_EQ(FlashCache_CanDo(Row(), nullptr), 0);
}

TEST_F(FlashCacheLayer, ConfigurationOfTheSpace)
{
    // The row of another space is listed first, so a search that simply took the head of the list
    // would return "/dev/md4" and fail below.
    std::vector<std::string> other = VolumeRow();
    other[4] = "/volume2";
    other[3] = "/dev/md4";
    lib_.configs = {other, VolumeRow()};
    Place();
    Conf conf;
    ASSERT_NE(conf.p, nullptr);
    Volume vol;
    VSPACE_CONF_SEARCH_REQ req{vol.p, conf.p};
    void *match = nullptr;
    // 1 means found; no match and unusable parameters both give 0. The match is not released on
    // its own, as the list belongs to conf.
    ASSERT_EQ(FlashCache_ConfSearch(Row(), &req, &match), 1);
    ASSERT_NE(match, nullptr);
    EXPECT_STREQ(static_cast<FLASHCACHE_CONF *>(match)->szCachedDevPath, "/dev/md2");
    // The lookup is left to the library, with the reference path as the key.
    EXPECT_EQ(txmtest::FlashCacheCallsOf("TERVFlashCacheConfSearch").back().args, (Args{"kind=5", "/volume1"}));

    // The request still points at this volume, so the next search uses the new path.
    snprintf(vol.p->szReferencePath, sizeof vol.p->szReferencePath, "/volume9");
    match = nullptr;
    EXPECT_EQ(FlashCache_ConfSearch(Row(), &req, &match), 0);
    EXPECT_EQ(match, nullptr);
    VSPACE_CONF_SEARCH_REQ noConf{vol.p, nullptr};
    EXPECT_EQ(FlashCache_ConfSearch(Row(), &noConf, &match), 0);
    EXPECT_EQ(FlashCache_ConfSearch(Row(), nullptr, &match), 0);
    EXPECT_TRUE(txmtest::SyslogContains("bad parameters"));

    lib_.answers["TERVFlashCacheConfigGet"] = "-1";
    Place();
    EXPECT_EQ(FlashCache_ConfGet(Row()), nullptr);
    EXPECT_TRUE(txmtest::SyslogContains("Failed to get cache config"));
    FlashCache_ConfFree(Row(), nullptr);
    // A null list is not passed on to the library. The list held by conf is released at the end of
    // the test, after this check.
    EXPECT_TRUE(txmtest::FlashCacheCallsOf("TERVFlashCacheConfigFree").empty());
}

TEST_F(FlashCacheLayer, StatusAndUnload)
{
    Place();
    Volume vol;
    VSPACE_STATUS_REQ status{nullptr, vol.p};
    int alive = 0;
    ASSERT_EQ(FlashCache_StatusGet(Row(), &status, &alive), 0);
    EXPECT_EQ(alive, 1);
    // The exact sequence matters: statistics that were fetched are released again, and nothing
    // else is called.
    EXPECT_EQ(txmtest::FlashCacheCallSymbols(), (Args{"TERVFlashCacheStatGet", "TERVFlashCacheStatFree"}));
    EXPECT_EQ(txmtest::FlashCacheCalls()[0].args, (Args{"kind=6", kCacheDev}));

    snprintf(vol.p->szLayerDevPath, sizeof vol.p->szLayerDevPath, "/dev/mapper/cachedev_9");
    // Reset, since the successful call above left 1 here, and the failing call must not report a
    // live cache.
    alive = 0;
    // Here the library answers, but no entry matches the path. Further down the library itself
    // fails; both give -1 and differ in the log message.
    EXPECT_EQ(FlashCache_StatusGet(Row(), &status, &alive), -1);
    EXPECT_EQ(alive, 0);
    EXPECT_TRUE(txmtest::SyslogContains("no flashcache found for space [/dev/md2]"));
    lib_.answers["TERVFlashCacheStatGet"] = "-1";
    Place();
    EXPECT_EQ(FlashCache_StatusGet(Row(), &status, &alive), -1);
    EXPECT_TRUE(txmtest::SyslogContains("failed to get statistic of flashcache /dev/mapper/cachedev_9"));

    // The volume's own layer path is cachedev_9 by now, so the check below shows that the device
    // comes from the request.
    VSPACE_UNLOAD_REQ unload{kCacheDev, vol.p};
    EXPECT_EQ(FlashCache_Unload(Row(), &unload), 0);
    EXPECT_EQ(txmtest::FlashCacheCallsOf("TERVFlashCacheUnload").back().args, (Args{kCacheDev}));
    lib_.answers["TERVFlashCacheUnload"] = "-1";
    Place();
    EXPECT_EQ(FlashCache_Unload(Row(), &unload), -1);
    EXPECT_TRUE(txmtest::SyslogContains("failed to unload flashcache /dev/mapper/cachedev_0"));
    // Without a device the unload fails, even though the volume is given.
    VSPACE_UNLOAD_REQ noDev{nullptr, vol.p};
    EXPECT_EQ(FlashCache_Unload(Row(), &noDev), -1);
}

// The SSD space "/dev/md3" and the cached "/dev/md2" as block devices.
class FlashCacheCreate : public FlashCacheLayer {
protected:
    void SetUp() override
    {
        // The base goes first, as it checks for the sandbox and fills lib_.
        FlashCacheLayer::SetUp();
        // Sizes are given in sectors of 512 bytes: 200 GiB are 419430400 sectors. The cached
        // device is the smaller one at 150 GiB, so it sets the limit when the model has none.
        txmtest::AttachDiskSectors("/dev/md3", 200 * kGiB / 512);
        txmtest::AttachDiskSectors("/dev/md2", 150 * kGiB / 512);
    }
};

TEST_F(FlashCacheCreate, CacheSizeIsTheSmallestLimit)
{
    struct Case {
        const char *name;
        const char *maxCacheGB;  // "" none
        std::string countByMem;
        const char *cachedDev;
        uint64_t wantKB;         // 0: nothing created
    };
    // The smallest of the model's limit, the device sizes and the memory figure wins: 100 GB
    // against 150, 200 and 500 gives 100 * 1048576 = 104857600 KB. A failed memory evaluation
    // drops that limit, whereas a figure of 2 GiB or a device without a size stops the creation.
    const Case cases[] = {
        {"the model's limit", "100", "0 " + std::to_string(500 * kGiB), "/dev/md2", 104857600},
        {"the smaller device", "", "0 " + std::to_string(500 * kGiB), "/dev/md2", 150 * 1048576},
        {"the memory", "100", "0 " + std::to_string(60 * kGiB), "/dev/md2", 60 * 1048576},
        {"no memory evaluation", "100", "-1", "/dev/md2", 104857600},
        {"no room in memory", "100", "0 " + std::to_string(2 * kGiB), "/dev/md2", 0},
        {"a device without a size", "100", "0 " + std::to_string(500 * kGiB), "/dev/md9", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Without a limit the max_cache_gb line is left out altogether, not written with an empty
        // value.
        txmtest::WriteFile("/etc.defaults/tervinfo.conf",
                           std::string("support_ssd_cache=\"yes\"\n") +
                               (c.maxCacheGB[0] != '\0' ? std::string("max_cache_gb=\"") + c.maxCacheGB + "\"\n" : ""));
        lib_.answers["TERVFlashCacheCountByMemSize"] = c.countByMem;
        std::vector<std::string> row = VolumeRow();
        // The size is taken from the device named in the configuration: "/dev/md9" was not
        // attached and so has none, though the request names another device.
        row[3] = c.cachedDev;
        lib_.configs = {row};
        Place();
        Conf conf;
        ASSERT_NE(conf.p, nullptr);
        Volume vol;
        VSPACE_LOAD_REQ req{"/dev/vg1/lv", vol.p, conf.p};
        // A marker that shows whether a failing call wrote to the output.
        char out[VSPACE_DEV_LEN] = "untouched";
        // Reads the record when called, so it has to be invoked after FlashCache_Create.
        auto creates = [] { return txmtest::FlashCacheCallsOf("TERVFlashCacheCreate"); };
        if (c.wantKB == 0) {
            EXPECT_EQ(FlashCache_Create(Row(), &req, out), -1);
            EXPECT_TRUE(txmtest::SyslogContains("Failed to get max cache size"));
            EXPECT_TRUE(creates().empty());
            EXPECT_STREQ(out, "untouched");
            continue;
        }
        ASSERT_EQ(FlashCache_Create(Row(), &req, out), 0);
        EXPECT_STREQ(out, kCacheDev);
        ASSERT_EQ(creates().size(), 1u);
        // The cache is built on the device of the request, not on the "/dev/md2" of the row. The
        // SSD space and the words 7, 8 and 9 are passed on from the row.
        EXPECT_EQ(creates()[0].args, (Args{"/dev/md3", "/dev/vg1/lv", "0", std::to_string(c.wantKB), "0", "7", "8",
                                           "9", "128"}));
        // The configuration is stored after the cache was built.
        Args symbols = txmtest::FlashCacheCallSymbols();
        // Guards the iterator arithmetic below, which would run off the front of a shorter list.
        ASSERT_GE(symbols.size(), 2u);
        EXPECT_EQ(Args(symbols.end() - 2, symbols.end()), (Args{"TERVFlashCacheCreate", "TERVFlashCacheConfigSet"}));
    }
}

TEST_F(FlashCacheCreate, WithoutConfigurationNothingIsBuilt)
{
    Place();
    Volume vol;
    VSPACE_LOAD_REQ req{"/dev/vg1/lv", vol.p, nullptr};
    char out[VSPACE_DEV_LEN] = "untouched";
    // No configuration means the space has no cache: the call succeeds, leaves the output alone
    // and does not touch the library.
    EXPECT_EQ(FlashCache_Create(Row(), &req, out), 0);
    EXPECT_STREQ(out, "untouched");
    EXPECT_TRUE(txmtest::FlashCacheCalls().empty());

    VSPACE_LOAD_REQ noDevice{nullptr, vol.p, nullptr};
    // Cleared so that the code read below must come from this call.
    TLIBCErrSetCode(0);
    // This request has no configuration either, yet it fails: the device is checked before the
    // missing configuration ends the call.
    EXPECT_EQ(FlashCache_Create(Row(), &noDevice, out), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

TEST_F(FlashCacheCreate, FailuresOfTheLibraryStopIt)
{
    struct Case {
        const char *failing;
        Args wantLast;
    };
    const Case cases[] = {
        {"TERVFlashCacheCreate", {"TERVFlashCacheCreate"}},
        {"TERVFlashCacheConfigSet", {"TERVFlashCacheCreate", "TERVFlashCacheConfigSet"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.failing);
        // Both answers go back to success before one is made to fail. Otherwise the failing create
        // of the first case would remain, and the second would not get as far as ConfigSet.
        lib_.answers["TERVFlashCacheCreate"] = std::string("0 ") + kCacheDev;
        lib_.answers["TERVFlashCacheConfigSet"] = "0";
        lib_.answers[c.failing] = "-1";
        Place();
        Conf conf;
        Volume vol;
        VSPACE_LOAD_REQ req{"/dev/vg1/lv", vol.p, conf.p};
        char out[VSPACE_DEV_LEN] = "untouched";
        EXPECT_EQ(FlashCache_Create(Row(), &req, out), -1);
        // Holds for a failed store too, when the cache already exists: the device path is handed
        // out after the configuration was stored.
        EXPECT_STREQ(out, "untouched");
        Args symbols = txmtest::FlashCacheCallSymbols();
        // Comparing the tail shows where the work stopped: a list that ends in
        // TERVFlashCacheCreate proves that nothing was stored after it.
        EXPECT_EQ(Args(symbols.end() - static_cast<long>(c.wantLast.size()), symbols.end()), c.wantLast);
    }
}

class FlashCacheChange : public FlashCacheLayer {
protected:
    // The configuration the change stored, or nothing.
    static std::vector<Args> Stored()
    {
        std::vector<Args> rows;
        for (const auto &c : txmtest::FlashCacheCallsOf("TERVFlashCacheConfigSet")) rows.push_back(c.args);
        return rows;
    }
    // The selectors of the deletions, each a kind and its key, for example "kind=2" with the old
    // RAID UUID.
    static std::vector<Args> Deleted()
    {
        std::vector<Args> sels;
        for (const auto &c : txmtest::FlashCacheCallsOf("TERVFlashCacheConfigDelete")) sels.push_back(c.args);
        return sels;
    }
};

TEST_F(FlashCacheChange, RewritesTheSpacesOwnRow)
{
    // Listed first and with the same cached device, so the reference path is what has to pick the
    // right row.
    std::vector<std::string> other = VolumeRow();
    other[4] = "/volume2";
    other[2] = "raid-uuid-2";
    lib_.configs = {other, VolumeRow()};
    struct Case {
        const char *name;
        int flags;
        const char *newReference;
        const char *newRaidUUID;
        std::string word2, word4;
        std::vector<Args> deleted;
    };
    // A new RAID UUID stores the row under the new value and then deletes by the old one. With an
    // unchanged UUID there must be no deletion, because it would hit the row just stored. Changing
    // both words still takes a single store.
    const Case cases[] = {
        {"new reference", VSPACE_CHANGE_REFERENCE, "/volume3", nullptr, "raid-uuid-old", "/volume3", {}},
        {"new RAID UUID", VSPACE_CHANGE_RAID_UUID, nullptr, "raid-uuid-new", "raid-uuid-new", "/volume1",
         {{"kind=2", "raid-uuid-old"}}},
        {"unchanged RAID UUID", VSPACE_CHANGE_RAID_UUID, nullptr, "raid-uuid-old", "raid-uuid-old", "/volume1", {}},
        {"both", VSPACE_CHANGE_REFERENCE | VSPACE_CHANGE_RAID_UUID, "/volume3", "raid-uuid-new", "raid-uuid-new",
         "/volume3", {{"kind=2", "raid-uuid-old"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts a fresh record and offers the unchanged rows again, so one case does not build on
        // the change of the case before.
        Place();
        Volume vol;
        VSPACE_CHANGE_REQ req{c.flags, vol.p, "raid-uuid-old", c.newRaidUUID, c.newReference};
        ASSERT_EQ(FlashCache_Change(Row(), &req), 0);
        std::vector<Args> stored = Stored();
        ASSERT_EQ(stored.size(), 1u);
        ASSERT_EQ(stored[0].size(), 15u);
        EXPECT_EQ(stored[0][2], c.word2);
        EXPECT_EQ(stored[0][4], c.word4);
        // The words that were not asked to change have to survive, since the row is stored as a
        // whole.
        EXPECT_EQ(stored[0][0], "ssd-uuid");
        EXPECT_EQ(stored[0][3], "/dev/md2");
        EXPECT_EQ(Deleted(), c.deleted);
        EXPECT_EQ(txmtest::FlashCacheCallsOf("TERVFlashCacheConfigFree").size(), 1u);
    }
}

TEST_F(FlashCacheChange, NothingToChange)
{
    // The results differ: -1 for no flags or a missing value, 0 for flags that do not concern this
    // layer, and VSPACE_NOTHING_DONE for a space without a row.
    struct Case {
        const char *name;
        int flags;
        const char *reference;  // the space's
        const char *newReference;
        const char *oldUUID;
        const char *newRaidUUID;
        int want;
    };
    const Case cases[] = {
        {"no flags", 0, "/volume1", "/volume3", "a", "b", -1},
        {"other flags", 4, "/volume1", "/volume3", "a", "b", 0},
        {"a space without a row", VSPACE_CHANGE_REFERENCE, "/volume7", "/volume3", "a", "b", VSPACE_NOTHING_DONE},
        {"no new reference", VSPACE_CHANGE_REFERENCE, "/volume1", nullptr, "a", "b", -1},
        {"no old UUID", VSPACE_CHANGE_RAID_UUID, "/volume1", nullptr, nullptr, "b", -1},
        {"no new UUID", VSPACE_CHANGE_RAID_UUID, "/volume1", nullptr, "a", nullptr, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Place();
        Volume vol;
        snprintf(vol.p->szReferencePath, sizeof vol.p->szReferencePath, "%s", c.reference);
        VSPACE_CHANGE_REQ req{c.flags, vol.p, c.oldUUID, c.newRaidUUID, c.newReference};
        EXPECT_EQ(FlashCache_Change(Row(), &req), c.want);
        // Whatever the result, the stored configuration must stay as it was.
        EXPECT_TRUE(Stored().empty());
        EXPECT_TRUE(Deleted().empty());
        // A configuration that was read is released.
        EXPECT_EQ(txmtest::FlashCacheCallsOf("TERVFlashCacheConfigGet").size(),
                  txmtest::FlashCacheCallsOf("TERVFlashCacheConfigFree").size());
    }
    EXPECT_EQ(FlashCache_Change(Row(), nullptr), -1);
}

TEST_F(FlashCacheChange, FailedStoreDeletesNothing)
{
    lib_.answers["TERVFlashCacheConfigSet"] = "-1";
    Place();
    Volume vol;
    VSPACE_CHANGE_REQ req{VSPACE_CHANGE_RAID_UUID, vol.p, "raid-uuid-old", "raid-uuid-new", nullptr};
    // The store comes before the deletion, so when it fails the old row is still there and the
    // space keeps its configuration.
    EXPECT_EQ(FlashCache_Change(Row(), &req), -1);
    EXPECT_TRUE(Deleted().empty());

    // A delete that fails after the store is only logged.
    lib_.answers = {{"TERVFlashCacheConfigDelete", "-1"}};
    // The answers were replaced as a whole, which also drops the failing ConfigSet from above, so
    // the store succeeds this time.
    Place();
    // Still a success: the new row is in place, and the old one is merely left over.
    EXPECT_EQ(FlashCache_Change(Row(), &req), 0);
    EXPECT_TRUE(txmtest::SyslogContains("failed to remove cache config by space UUID [raid-uuid-old]"));
}

}  // namespace
