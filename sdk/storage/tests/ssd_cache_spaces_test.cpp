// SSD cache spaces: the space behind a cache, loading and building caches, changes and deletion.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "terv_flash_cache.h"
#include "terv_space.h"
#include "terv_space_block.h"
#include "terv_vspace.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"
#include "tlibc_szlist.h"
#include "txm_flash_cache.h"
#include "txm_internal_volumes.h"
#include "txm_stand_in.h"
#include "txm_test.h"

namespace {

using Args = std::vector<std::string>;
constexpr uint64_t kGiB = 1ULL << 30;
// Create, Load, the cache status and the layer status file all use this one name. The device a
// load returns therefore can't tell a loaded cache from a new one; the tests look at the recorded
// library calls instead.
constexpr const char *kCacheDev = "/dev/mapper/cachedev_0";

// The layer table's entry for the flash cache, which each FlashCache_ function takes as its first
// argument.
const VSPACE_LAYER_IMPL_ROW *Row()
{
    return TERVVSpaceImplGet(VSPACE_LAYER_FCACHE);
}

// "/volume1" on "/dev/md2" (over sda3 and sdb3) cached by the SSD space
// "/dev/md3" (RAID 0 over sdq1 and sdr1), whose UUID is "UUID-md3".
class SSDCacheSpaces : public testing::Test {
protected:
    // Builds the machine and fills lib_, but leaves the library uninstalled. A test first adjusts
    // lib_ or the arrays and then calls Place(); InfoGetFailures relies on the library being
    // absent at its start.
    void SetUp() override
    {
        // Has to come first: the steps below write under /etc.defaults and bind /proc/meminfo, and
        // a failed ASSERT leaves SetUp before they run.
        ASSERT_TRUE(txmtest::InSandbox());
        txmtest::WriteFile("/etc.defaults/tervinfo.conf",
                           "support_ssd_cache=\"yes\"\nsupportraid=\"yes\"\nsupportsas=\"no\"\n"
                           "internalportcfg=\"0x3ffff\"\nusbportcfg=\"0xc0000\"\nesataportcfg=\"0x100000\"\n"
                           "max_cache_gb=\"100\"\n");
        txmtest::InstallGetKeyValue();
        txmtest::PlaceStorageTools();
        txmtest::BindProcFile("/proc/meminfo",
                              "MemTotal: 4194304 kB\nMemFree: 1000000 kB\nBuffers: 500000 kB\nCached: 500000 kB\n");
        for (const char *disk : {"/dev/sda", "/dev/sdb", "/dev/sdq", "/dev/sdr"}) txmtest::AttachDisk(disk, 64);
        txmtest::RaidVolumeSpec volume;
        volume.mounted = false;
        // 150 GiB. Of the sizes set up here (150 GiB volume, 200 GiB SSD array, 500 GiB by memory,
        // 100 GiB from max_cache_gb) the last is the smallest, and it is the one
        // LoadBuildsANewCacheOfTheModelsLimit expects.
        volume.array.sizeMiB = 150 * 1024;
        machine_.AddRaidVolume(volume);
        // The reference ties the SSD space to the volume through the volume's UUID, not its path.
        // The entry has to be added before Write() below.
        machine_.AddSpaceXml(
            "\t<space path=\"/dev/md3\" reference=\"@ssd_cache:UUID-md2\" >\n\t\t<device>\n"
            "\t\t\t<raid path=\"/dev/md3\" uuid=\"UUID-md3\" level=\"raid0\" version=\"1.2\">\n\t\t\t</raid>\n"
            "\t\t</device>\n\t\t<reference>\n\t\t</reference>\n\t</space>\n");
        machine_.Write();
        txmtest::MdArray ssd;
        ssd.number = 3;
        // RAID 0 has no redundancy, so one faulty member is enough to crash this array;
        // LoadStopsAtACrashedSSDArrayAfterStoringIt uses that.
        ssd.kernelLevel = 0;
        ssd.raidDisks = 2;
        ssd.activeDisks = 2;
        ssd.sizeBytes = 200 * kGiB;
        machine_.Md().AddArray(ssd, {{"sdq1", "in_sync", "0"}, {"sdr1", "in_sync", "1"}}, true);
        machine_.Md().SetSuperblock("/dev/sdq1", {{"Array UUID", "UUID-md3"}});

        // The configured cache: columns 0 and 1 name the SSD space, 2 and 3 the cached space, 4
        // its reference path. Column 6 comes back as the "7" among the arguments of
        // TERVFlashCacheCreate. Column 5 keeps its default here; LoadAnExistingCache sets it to
        // "1" to get a load instead of a create.
        std::vector<std::string> row = txmtest::FlashCacheConfRow();
        row[0] = "UUID-md3";
        row[1] = "/dev/md3";
        row[2] = "UUID-md2";
        row[3] = "/dev/md2";
        row[4] = "/volume1";
        row[6] = "7";
        lib_.configs = {row};
        // An answer is the return value followed by the output value, here 0 and 536870912000
        // bytes. A failing answer, as in the deletion tests, is just "-1".
        lib_.answers["TERVFlashCacheCountByMemSize"] = "0 " + std::to_string(500 * kGiB);
        lib_.answers["TERVFlashCacheCreate"] = std::string("0 ") + kCacheDev;
        lib_.answers["TERVFlashCacheLoad"] = std::string("0 ") + kCacheDev;
        // Cache device, SSD device, and a number that decides whether deletion also destroys the
        // cache (see destroyOnDelete below).
        lib_.stats = {{kCacheDev, "/dev/md3", 1}};
    }

    // Installs lib_ as it stands and starts an empty record of calls, so changes to lib_ belong
    // before it and checks of calls see only what ran since.
    void Place() { txmtest::PlaceFlashCacheLibrary(lib_); }

    // The volume's layers: the flash cache on top of "/dev/md2".
    static void LayerStatus()
    {
        // One line per space, keyed by UUID, listing its layers as name:device from the bottom up.
        // A lookup of "/volume1" or "/dev/md2" finds cachedev_0 in it, and the status of
        // cachedev_0 then names "/dev/md3".
        txmtest::WriteFile(VSPACE_LAYER_STATUS_FILE, std::string("UUID-md2=\"SPACE:/dev/md2,FCACHE:") + kCacheDev +
                                                         ",REFERENCE:/volume1\"\n");
    }

    txmtest::InternalVolumes machine_;
    // Only a description until Place() installs it.
    txmtest::FlashCacheLibrary lib_;
};

// The cached volume as the stack hands it to the row.
struct Volume : tlibc::Slot<SPACE_INFO, TERVSpaceInfoListFree> {
    // The Slot frees the space when the test ends, while requests just borrow vol.p. Deletion
    // later uses the reference path set here to pick the configuration row to remove.
    Volume() : Slot(TERVSpaceInfoAlloc())
    {
        snprintf(p->szPath, sizeof p->szPath, "/dev/md2");
        snprintf(p->szPoolPath, sizeof p->szPoolPath, "/dev/md2");
        snprintf(p->szReferencePath, sizeof p->szReferencePath, "/volume1");
        p->spaceType = SPACE_TYPE_VOLUME;
    }
};

// Binds the row, because Slot takes a function with the pointer as its only argument.
void ConfFree(FLASHCACHE_CONF *conf) { FlashCache_ConfFree(Row(), conf); }

// The configuration is read from the rows in lib_.configs, so Place() has to run before one of
// these is constructed.
struct Conf : tlibc::Slot<FLASHCACHE_CONF, ConfFree> {
    Conf() : Slot(static_cast<FLASHCACHE_CONF *>(FlashCache_ConfGet(Row()))) {}
};

// A reference or a space path is resolved through the layer status file and then the cache status,
// which costs a get and a free in the library. An SSD path already names the space, so that case
// expects no library call.
TEST_F(SSDCacheSpaces, InfoGetFindsTheSpaceBehindTheCache)
{
    LayerStatus();
    struct Case {
        const char *name;
        SSD_CACHE_INFO_REQ req;
        Args library;
    };
    const Case cases[] = {
        {"by reference", {const_cast<char *>("/volume1"), nullptr, nullptr},
         {"TERVFlashCacheStatGet", "TERVFlashCacheStatFree"}},
        {"by space path", {nullptr, const_cast<char *>("/dev/md2"), nullptr},
         {"TERVFlashCacheStatGet", "TERVFlashCacheStatFree"}},
        {"by SSD path", {nullptr, nullptr, const_cast<char *>("/dev/md3")}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Placed again for each case, otherwise the calls of the earlier cases would still be in
        // the record compared below.
        txmtest::PlaceFlashCacheLibrary(lib_);
        SPACE_INFO *list = nullptr;
        ASSERT_EQ(TERVSpaceSSDCacheInfoGet(&c.req, &list), 0);
        ASSERT_NE(list, nullptr);
        EXPECT_STREQ(list->szPath, "/dev/md3");
        EXPECT_EQ(list->spaceType, SPACE_TYPE_SSD_CACHE);
        EXPECT_EQ(list->pNext, nullptr);
        // The caller owns the returned list.
        TERVSpaceInfoListFree(list);
        EXPECT_EQ(txmtest::FlashCacheCallSymbols(), c.library);
    }
}

TEST_F(SSDCacheSpaces, InfoGetFailures)
{
    LayerStatus();
    SPACE_INFO *list = nullptr;
    // The layer status exists but the library is not placed yet, so the first request gets as far
    // as opening it and fails there. This step can't move below Place().
    SSD_CACHE_INFO_REQ byRef{const_cast<char *>("/volume1"), nullptr, nullptr};
    // No library.
    EXPECT_EQ(TERVSpaceSSDCacheInfoGet(&byRef, &list), -1);
    EXPECT_TRUE(txmtest::SyslogContains("Failed to dlopen [TERVFlashCacheStatGet] of [/lib/libtervflashcache.so]"));

    // No cache on the layer device: nothing to read.
    lib_.stats.clear();
    Place();
    EXPECT_EQ(TERVSpaceSSDCacheInfoGet(&byRef, &list), -1);
    EXPECT_TRUE(txmtest::SyslogContains("failed to get status of flashcache [/dev/mapper/cachedev_0]"));

    // "/volume9" is in no line of the layer status file. The "(null)" in the message is the space
    // path, which this request leaves out.
    SSD_CACHE_INFO_REQ noLayer{const_cast<char *>("/volume9"), nullptr, nullptr};
    EXPECT_EQ(TERVSpaceSSDCacheInfoGet(&noLayer, &list), -1);
    EXPECT_TRUE(txmtest::SyslogContains("failed to get layer path of [(null)] or [/volume9]"));

    SSD_CACHE_INFO_REQ noSpace{nullptr, nullptr, const_cast<char *>("/dev/md9")};
    EXPECT_EQ(TERVSpaceSSDCacheInfoGet(&noSpace, &list), -1);
    EXPECT_TRUE(txmtest::SyslogContains("failed to get SSD space [/dev/md9] of flashcache, ret=0"));
    // The same pointer went through all the failures above, so none of them may have stored a
    // list.
    EXPECT_EQ(list, nullptr);

    SSD_CACHE_INFO_REQ none{nullptr, nullptr, nullptr};
    // Cleared so that the bad parameter code read below must come from this call.
    TLIBCErrSetCode(0);
    EXPECT_EQ(TERVSpaceSSDCacheInfoGet(&none, &list), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    EXPECT_EQ(TERVSpaceSSDCacheInfoGet(&noSpace, nullptr), -1);
}

TEST_F(SSDCacheSpaces, LoadAnExistingCache)
{
    // Marks the configured cache as one that already exists, which makes FlashCache_Load load it.
    lib_.configs[0][5] = "1";
    Place();
    Conf conf;
    ASSERT_NE(conf.p, nullptr);
    Volume vol;
    VSPACE_LOAD_REQ req{"/dev/md2", vol.p, conf.p};
    char out[VSPACE_DEV_LEN] = "";
    ASSERT_EQ(FlashCache_Load(Row(), &req, out), 0);
    EXPECT_STREQ(out, kCacheDev);
    // The configuration is stored again even for an existing cache, with the positions of the SSDs
    // as they are now.
    auto set = txmtest::FlashCacheCallsOf("TERVFlashCacheConfigSet");
    ASSERT_EQ(set.size(), 1u);
    // sdq and sdr ("container-position"), in the order the array lists them.
    const std::string &disks = set[0].args[11];
    EXPECT_TRUE(disks == "0-17,0-18" || disks == "0-18,0-17") << disks;
    EXPECT_EQ(set[0].args[14], "1");
    auto loads = txmtest::FlashCacheCallsOf("TERVFlashCacheLoad");
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0].args, (Args{"/dev/md3", "/dev/md2", "128"}));
    // An existing cache keeps its size, so the memory limit is not asked for.
    EXPECT_TRUE(txmtest::FlashCacheCallsOf("TERVFlashCacheCountByMemSize").empty());
    EXPECT_TRUE(txmtest::FlashCacheCallsOf("TERVFlashCacheCreate").empty());
}

TEST_F(SSDCacheSpaces, LoadBuildsANewCacheOfTheModelsLimit)
{
    Place();
    Conf conf;
    Volume vol;
    VSPACE_LOAD_REQ req{"/dev/md2", vol.p, conf.p};
    char out[VSPACE_DEV_LEN] = "";
    ASSERT_EQ(FlashCache_Load(Row(), &req, out), 0);
    EXPECT_STREQ(out, kCacheDev);
    auto creates = txmtest::FlashCacheCallsOf("TERVFlashCacheCreate");
    ASSERT_EQ(creates.size(), 1u);
    // The fourth argument is the size in KiB: max_cache_gb is 100, and 100 * 1024 * 1024 =
    // 104857600. The "7" is column 6 of the configuration row.
    EXPECT_EQ(creates[0].args, (Args{"/dev/md3", "/dev/md2", "0", "104857600", "0", "7", "0", "0", "128"}));
    EXPECT_TRUE(txmtest::FlashCacheCallsOf("TERVFlashCacheLoad").empty());
}

TEST_F(SSDCacheSpaces, LoadStopsAtACrashedSSDArrayAfterStoringIt)
{
    // With one of its two members faulty, the RAID 0 array is crashed.
    machine_.Md().SetMember(3, {"sdr1", "faulty", "1"});
    Place();
    Conf conf;
    Volume vol;
    VSPACE_LOAD_REQ req{"/dev/md2", vol.p, conf.p};
    // Filled in advance to show that a failed load leaves the output buffer as it was.
    char out[VSPACE_DEV_LEN] = "untouched";
    EXPECT_EQ(FlashCache_Load(Row(), &req, out), -1);
    EXPECT_STREQ(out, "untouched");
    EXPECT_TRUE(txmtest::SyslogContains("SSD cache crashed, skip loading"));
    auto set = txmtest::FlashCacheCallsOf("TERVFlashCacheConfigSet");
    // The configuration is stored once before the load gives up, so the record is updated although
    // no cache comes up.
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0].args[14], "0");
    EXPECT_TRUE(txmtest::FlashCacheCallsOf("TERVFlashCacheLoad").empty());
    EXPECT_TRUE(txmtest::FlashCacheCallsOf("TERVFlashCacheCreate").empty());
}

TEST_F(SSDCacheSpaces, LoadWithoutItsSSDSpace)
{
    // No space has this UUID. The lookup goes by the UUID, since column 1 still names "/dev/md3",
    // which exists.
    lib_.configs[0][0] = "UUID-other";
    Place();
    Conf conf;
    Volume vol;
    VSPACE_LOAD_REQ req{"/dev/md2", vol.p, conf.p};
    char out[VSPACE_DEV_LEN] = "";
    EXPECT_EQ(FlashCache_Load(Row(), &req, out), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_SYSTEM_FAILED);
    EXPECT_TRUE(txmtest::SyslogContains("No SSD Cache space found, UUID: UUID-other"));
    // Here the failure comes before the configuration is stored, unlike with a crashed array.
    EXPECT_TRUE(txmtest::FlashCacheCallsOf("TERVFlashCacheConfigSet").empty());
    VSPACE_LOAD_REQ noConf{"/dev/md2", vol.p, nullptr};
    EXPECT_EQ(FlashCache_Load(Row(), &noConf, out), -1);
}

// Super blocks naming the cached space on the SSDs and on a disk of the
// volume (blocks are per disk).
bool WriteBlocks()
{
    TLIB_SZLIST *members = TLIBCSzListAlloc(512);
    // sda3 belongs to the cached volume and gets the same block as the SSDs, so the tests can tell
    // whether a change or deletion stays on the SSDs.
    for (const char *m : {"/dev/sdq1", "/dev/sdr1", "/dev/sda3"}) TLIBCSzListPush(&members, m);
    TERV_BLOCK *block = TERVSpaceBlockAlloc();
    snprintf(block->szMagic, sizeof block->szMagic, "%s", TERV_BLOCK_MAGIC);
    block->version = TERV_BLOCK_VERSION_LATEST;
    block->spaceType = SPACE_TYPE_SSD_CACHE;
    snprintf(block->szReferencePath, sizeof block->szReferencePath, "UUID-md2");
    // The result is kept so that the block and the list are freed on failure too.
    bool written = TERVSpaceDiskBlockSet(members, block) == 0;
    TERVSpaceBlockFree(block);
    TLIBCSzListFree(members);
    return written;
}

// The super block of the disk's members as a reference path, "" for none.
std::string BlockReference(const char *szMember)
{
    TERV_BLOCK *block = TERVSpaceBlockAlloc();
    // Only a result of 1 counts as a block found. The path is copied into the string before the
    // block holding it is freed.
    std::string ref = TERVSpaceDiskBlockGet(szMember, block) == 1 ? block->szReferencePath : "";
    TERVSpaceBlockFree(block);
    return ref;
}

// The old UUID is replaced in two places: in the blocks on the SSDs and in the stored
// configuration, where a row under the new UUID is set and the one under the old UUID deleted.
TEST_F(SSDCacheSpaces, ChangeOfRaidUUIDRewritesTheSSDBlock)
{
    ASSERT_TRUE(WriteBlocks());
    LayerStatus();
    Place();

    Volume vol;
    VSPACE_CHANGE_REQ req{VSPACE_CHANGE_RAID_UUID, vol.p, "UUID-md2", "UUID-new", nullptr};
    ASSERT_EQ(FlashCache_Change(Row(), &req), 0);
    EXPECT_EQ(BlockReference("/dev/sdq1"), "UUID-new");
    EXPECT_EQ(BlockReference("/dev/sdr1"), "UUID-new");
    // The block on the volume's own disk is not rewritten by the cache layer.
    EXPECT_EQ(BlockReference("/dev/sda3"), "UUID-md2");
    auto set = txmtest::FlashCacheCallsOf("TERVFlashCacheConfigSet");
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0].args[2], "UUID-new");
    auto deleted = txmtest::FlashCacheCallsOf("TERVFlashCacheConfigDelete");
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(deleted[0].args, (Args{"kind=2", "UUID-md2"}));
}

TEST_F(SSDCacheSpaces, DeleteTakesTheCacheDownAndDeletesTheSSDSpace)
{
    ASSERT_TRUE(WriteBlocks());
    Place();
    Volume vol;
    VSPACE_DELETE_REQ req{kCacheDev, vol.p, "/dev/md2"};
    ASSERT_EQ(FlashCache_Delete(Row(), &req), 0);
    // The cache is unloaded before it is destroyed, and its configuration goes only after both.
    // The status is freed last, as it supplies the SSD path used on the way.
    EXPECT_EQ(txmtest::FlashCacheCallSymbols(),
              (Args{"TERVFlashCacheStatGet", "TERVFlashCacheDoSysctls", "TERVFlashCacheUnload", "TERVFlashCacheDestroy",
                    "TERVFlashCacheConfigDelete", "TERVFlashCacheStatFree"}));
    auto calls = txmtest::FlashCacheCalls();
    EXPECT_EQ(calls[0].args, (Args{"kind=6", kCacheDev}));
    EXPECT_EQ(calls[1].args, (Args{"4", "0", "/dev/md3", "/dev/md2"}));
    EXPECT_EQ(calls[2].args, (Args{kCacheDev}));
    EXPECT_EQ(calls[3].args, (Args{"/dev/md3"}));
    EXPECT_EQ(calls[4].args, (Args{"kind=5", "/volume1"}));
    // The SSDs lose their blocks and the array; the volume's disks keep theirs.
    EXPECT_EQ(BlockReference("/dev/sdq1"), "");
    EXPECT_EQ(BlockReference("/dev/sdr1"), "");
    EXPECT_EQ(BlockReference("/dev/sda3"), "UUID-md2");
    // Reads of the other arrays (the map is rebuilt) change nothing.
    for (const auto &call : txmtest::StandInCalls("/sbin/mdadm")) {
        // mdadm's -E (examine) and -D (detail) only read, so they may name other arrays. Any other
        // call must not mention the volume's array or its disks.
        if (!call.args.empty() && (call.args[0] == "-E" || call.args[0] == "-D")) continue;
        for (const auto &arg : call.args) {
            EXPECT_EQ(arg.find("md2"), std::string::npos);
            EXPECT_EQ(arg.find("sda"), std::string::npos);
            EXPECT_EQ(arg.find("sdb"), std::string::npos);
        }
    }
}

// Each list of calls ends at the failing step, plus the release of the status if one was obtained.
// With destroyOnDelete 0 the sysctl step is skipped, so deletion goes straight from the status to
// unloading.
TEST_F(SSDCacheSpaces, DeleteStopsAtTheFirstFailure)
{
    struct Case {
        const char *name;
        int destroyOnDelete;
        std::string failing;  // a symbol answering -1, or "" for a missing cache
        Args calls;
    };
    const Case cases[] = {
        {"no cache", 1, "", {"TERVFlashCacheStatGet"}},
        {"fast removal stays on", 1, "TERVFlashCacheDoSysctls",
         {"TERVFlashCacheStatGet", "TERVFlashCacheDoSysctls", "TERVFlashCacheStatFree"}},
        {"not destroyed", 1, "TERVFlashCacheDestroy",
         {"TERVFlashCacheStatGet", "TERVFlashCacheDoSysctls", "TERVFlashCacheUnload", "TERVFlashCacheDestroy",
          "TERVFlashCacheStatFree"}},
        {"not unloaded", 0, "TERVFlashCacheUnload",
         {"TERVFlashCacheStatGet", "TERVFlashCacheUnload", "TERVFlashCacheStatFree"}},
    };
    // Written once for all cases: a case that wrongly removed the SSD's block would show up in its
    // own check and in the later ones.
    ASSERT_TRUE(WriteBlocks());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        lib_.stats = {{kCacheDev, "/dev/md3", c.destroyOnDelete}};
        if (c.failing.empty()) lib_.stats.clear();
        // lib_ lives through the whole loop. Without these erasures the "-1" of the sysctl case
        // would stop the next case at the same step.
        lib_.answers.erase("TERVFlashCacheDoSysctls");
        lib_.answers.erase("TERVFlashCacheUnload");
        lib_.answers.erase("TERVFlashCacheDestroy");
        if (!c.failing.empty()) lib_.answers[c.failing] = "-1";
        Place();
        Volume vol;
        VSPACE_DELETE_REQ req{kCacheDev, vol.p, "/dev/md2"};
        EXPECT_EQ(FlashCache_Delete(Row(), &req), -1);
        EXPECT_EQ(txmtest::FlashCacheCallSymbols(), c.calls);
        // Nothing that failed before the SSD space deletes it.
        EXPECT_EQ(BlockReference("/dev/sdq1"), "UUID-md2");
    }
    Volume vol;
    VSPACE_DELETE_REQ noUnder{kCacheDev, vol.p, nullptr};
    EXPECT_EQ(FlashCache_Delete(Row(), &noUnder), -1);
}

}  // namespace
