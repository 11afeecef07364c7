// The memory budget of SSD caches, library symbols kept loaded, and preparing SSDs for a cache.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "terv_flash_cache.h"
#include "tlibc_err.h"
#include "tlibc_szlist.h"
#include "txm_flash_cache.h"
#include "txm_md_model.h"
#include "txm_sfdisk_model.h"
#include "txm_stand_in.h"
#include "txm_test.h"

namespace {

using Args = std::vector<std::string>;
constexpr uint64_t kGiB = 1ULL << 30;

// 4 GiB of memory, of which the given kB are free (MemFree, Buffers and
// Cached in the kernel's first four lines).
std::string MemInfo(unsigned long freeKiB)
{
    // Half goes to MemFree, a quarter to Buffers and the remainder to Cached. Taking the remainder
    // keeps the sum exact despite integer division: 10 gives 5, 2 and 3.
    return "MemTotal:        4194304 kB\nMemFree:         " + std::to_string(freeKiB / 2) +
           " kB\nBuffers:         " + std::to_string(freeKiB / 4) + " kB\nCached:          " +
           std::to_string(freeKiB - freeKiB / 2 - freeKiB / 4) + " kB\nSwapCached:            0 kB\n";
}

// A current kernel's layout of 4 GiB: MemAvailable third, more lines after.
std::string CurrentMemInfo(unsigned long freeKiB, unsigned long buffersKiB, unsigned long cachedKiB)
{
    // MemAvailable is fixed at 3000000 kB, far above a tenth of the memory. If it were counted,
    // the case without room would wrongly have room.
    return "MemTotal:        4194304 kB\nMemFree:         " + std::to_string(freeKiB) +
           " kB\nMemAvailable:    3000000 kB\nBuffers:         " + std::to_string(buffersKiB) +
           " kB\nCached:          " + std::to_string(cachedKiB) +
           " kB\nSwapCached:            0 kB\nActive:          1000000 kB\nInactive:         900000 kB\n";
}

// The room for a new cache is the library's limit for the memory budget minus what the configured
// caches use. It is reported as 0, with enough set to 0, when too little memory is free, nothing
// is left, or the rest is below the minimum size.
TEST(SSDCacheSize, MemoryBudgetAgainstConfiguredCaches)
{
    struct Case {
        const char *name;
        std::string settings;  // "/etc/tervinfo.conf"
        std::string meminfo;
        std::string maxCache;  // TERVFlashCacheCountByMemSize's size
        std::string used;      // TERVFlashCacheCacheSizeGet's size
        uint64_t wantSize;
        int wantEnough;
    };
    // 2000000 of 4194304 kB is nearly half, so the cases using it depend on the cache sizes and
    // settings alone.
    const std::string plenty = MemInfo(2000000);
    // 40 - 16 leaves 24 GiB. 10 - 12 has to become 0 and not wrap around as an unsigned number. 20
    // - 12 leaves 8 GiB, refused by default but accepted once the minimum is 4294967296, which is
    // 4 GiB in bytes. A tenth of the memory is about 419430 kB: 100000 + 200000 + 200000 = 500000
    // passes, three times 100000 does not.
    const Case cases[] = {
        {"room left", "mem_for_cache_factor=\"4\"\n", plenty, std::to_string(40 * kGiB), std::to_string(16 * kGiB),
         24 * kGiB, 1},
        {"a factor of 0 is the default", "mem_for_cache_factor=\"0\"\n", plenty, std::to_string(40 * kGiB), "0",
         40 * kGiB, 1},
        {"a factor that is no number is the default", "mem_for_cache_factor=\"many\"\n", plenty,
         std::to_string(40 * kGiB), "0", 40 * kGiB, 1},
        {"caches beyond the budget leave no room", "", plenty, std::to_string(10 * kGiB), std::to_string(12 * kGiB),
         0, 0},
        {"caches using the budget leave no room", "", plenty, std::to_string(10 * kGiB), std::to_string(10 * kGiB), 0,
         0},
        {"8 GiB left is below the default minimum", "", plenty, std::to_string(20 * kGiB), std::to_string(12 * kGiB),
         0, 0},
        {"a lower minimum takes it", "min_cache_size_gb=\"4294967296\"\n", plenty, std::to_string(20 * kGiB),
         std::to_string(12 * kGiB), 8 * kGiB, 1},
        {"300 MB of free memory is under a tenth", "", MemInfo(300000), std::to_string(40 * kGiB), "0", 0, 0},
        // A current kernel's file: MemFree, Buffers and Cached count where
        // they stand, MemAvailable does not.
        {"a current kernel's file has room", "", CurrentMemInfo(100000, 200000, 200000), std::to_string(40 * kGiB),
         "0", 40 * kGiB, 1},
        {"a current kernel's file without room", "", CurrentMemInfo(100000, 100000, 100000),
         std::to_string(40 * kGiB), "0", 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Written for every case, also when empty, so that no setting of the case before stays in
        // force.
        txmtest::WriteFile("/etc/tervinfo.conf", c.settings);
        txmtest::BindProcFile("/proc/meminfo", c.meminfo);
        txmtest::FlashCacheLibrary lib;
        lib.answers["TERVFlashCacheCountByMemSize"] = "0 " + c.maxCache;
        lib.answers["TERVFlashCacheCacheSizeGet"] = "0 " + c.used;
        txmtest::PlaceFlashCacheLibrary(lib);
        // Neither output is ever expected to be 7, so a result of 0 proves that the function wrote
        // it.
        uint64_t size = 7;
        int enough = 7;
        ASSERT_EQ(TERVSpaceSSDCacheSizeEvaluate(&size, &enough), 0);
        EXPECT_EQ(size, c.wantSize);
        EXPECT_EQ(enough, c.wantEnough);
        // A quarter of 4 GiB, block size 4096 and two zero words.
        auto calls = txmtest::FlashCacheCallsOf("TERVFlashCacheCountByMemSize");
        ASSERT_EQ(calls.size(), 1u);
        // 4194304 kB * 1024 / 4 = 1073741824. The same number is expected for a factor of 4, of 0,
        // of "many" and for none, which pins the default factor to 4.
        EXPECT_EQ(calls[0].args, (Args{"1073741824", "4096", "0", "0"}));
    }
}

// Runs from the first failure to later ones: opening the library, the first call, then the second.
// The case without a library has to come before the first placement.
TEST(SSDCacheSize, FailuresOfTheLibrary)
{
    txmtest::BindProcFile("/proc/meminfo", MemInfo(2000000));
    uint64_t size = 0;
    int enough = 0;
    // No library: the first symbol is named.
    EXPECT_EQ(TERVSpaceSSDCacheSizeEvaluate(&size, &enough), -1);
    EXPECT_TRUE(txmtest::SyslogContains(
        "Failed to dlopen [TERVFlashCacheCountByMemSize] of [/lib/libtervflashcache.so]"));

    txmtest::FlashCacheLibrary lib;
    lib.answers["TERVFlashCacheCountByMemSize"] = "-1";
    txmtest::PlaceFlashCacheLibrary(lib);
    EXPECT_EQ(TERVSpaceSSDCacheSizeEvaluate(&size, &enough), -1);
    EXPECT_TRUE(txmtest::SyslogContains("TERVFlashCacheCountByMemSize fail"));
    // The configured caches are not counted once the limit is unknown.
    EXPECT_TRUE(txmtest::FlashCacheCallsOf("TERVFlashCacheCacheSizeGet").empty());

    // Assigning the whole map also drops the "-1" above, so the first call works again and the
    // second one is reached. It answers -3 to show that failure is not tied to -1.
    lib.answers = {{"TERVFlashCacheCacheSizeGet", "-3"}};
    txmtest::PlaceFlashCacheLibrary(lib);
    EXPECT_EQ(TERVSpaceSSDCacheSizeEvaluate(&size, &enough), -1);
    EXPECT_TRUE(txmtest::SyslogContains("Fail to get total cache size"));

    TLIBCErrSetCode(0);
    // The output pointer is checked, and the error code was cleared just before so that it must
    // stem from this call.
    EXPECT_EQ(TERVSpaceSSDCacheSizeEvaluate(nullptr, &enough), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

TEST(SSDCacheSize, LibraryWithoutASymbol)
{
    txmtest::BindProcFile("/proc/meminfo", MemInfo(2000000));
    txmtest::FlashCacheLibrary lib;
    // The library opens, but this one symbol can't be found in it.
    lib.without = "TERVFlashCacheCacheSizeGet";
    txmtest::PlaceFlashCacheLibrary(lib);
    uint64_t size = 0;
    int enough = 0;
    EXPECT_EQ(TERVSpaceSSDCacheSizeEvaluate(&size, &enough), -1);
    EXPECT_TRUE(txmtest::SyslogContains(
        "Failed to dlopen [TERVFlashCacheCacheSizeGet] of [/lib/libtervflashcache.so]"));
    // The first function had already run when the second was looked up: symbols are resolved one
    // at a time as needed, not all in advance.
    EXPECT_EQ(txmtest::FlashCacheCallSymbols(), (Args{"TERVFlashCacheCountByMemSize"}));
}

TEST(SpaceDlSym, HandleIsKeptOnlyForAFoundSymbol)
{
    // Passed by address through the calls below: while it is null the library has to be opened
    // from its path, and a successful lookup leaves the open library in it for the next one.
    void *handle = nullptr;
    TLIBCErrSetCode(0);
    EXPECT_EQ(TERVSpaceDlSymGet(&handle, TERV_FLASH_CACHE_LIBRARY, "TERVFlashCacheLoad"), nullptr);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_OPEN_FAILED);
    EXPECT_EQ(handle, nullptr);

    txmtest::PlaceFlashCacheLibrary();
    // The library is there now, so the open works and only the lookup fails, with a different
    // error code. The handle stays null, leaving the caller nothing to close.
    EXPECT_EQ(TERVSpaceDlSymGet(&handle, TERV_FLASH_CACHE_LIBRARY, "NoSuchFunction"), nullptr);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_FAILED);
    EXPECT_EQ(handle, nullptr);
    EXPECT_TRUE(txmtest::SyslogContains("Failed to dlsym, errno="));

    EXPECT_NE(TERVSpaceDlSymGet(&handle, TERV_FLASH_CACHE_LIBRARY, "TERVFlashCacheLoad"), nullptr);
    ASSERT_NE(handle, nullptr);
    // Once open, the path is not needed.
    EXPECT_NE(TERVSpaceDlSymGet(&handle, nullptr, "TERVFlashCacheUnload"), nullptr);
    TERVSpaceDlClose(handle);
    // Closing a null handle is allowed, so callers need not check whether a lookup ever succeeded.
    TERVSpaceDlClose(nullptr);

    void *none = nullptr;
    TLIBCErrSetCode(0);
    // With neither an open handle nor a path there is nothing to search, unlike the call with a
    // null path above.
    EXPECT_EQ(TERVSpaceDlSymGet(&none, nullptr, "TERVFlashCacheLoad"), nullptr);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    EXPECT_EQ(TERVSpaceDlSymGet(nullptr, TERV_FLASH_CACHE_LIBRARY, "TERVFlashCacheLoad"), nullptr);
    EXPECT_EQ(TERVSpaceDlSymGet(&none, TERV_FLASH_CACHE_LIBRARY, nullptr), nullptr);
}

// SSDs beside the system disk "/dev/sda", all in the system arrays.
class SSDCacheDisks : public testing::Test {
protected:
    // Prepares disks and tools only. The system arrays differ from test to test, so each test adds
    // them itself with SystemArray().
    void SetUp() override
    {
        ASSERT_TRUE(txmtest::InSandbox());
        txmtest::WriteFile("/etc.defaults/tervinfo.conf",
                           "supportraid=\"yes\"\nsupportsas=\"no\"\ninternalportcfg=\"0xffff\"\n");
        txmtest::InstallGetKeyValue();
        txmtest::PlaceStorageTools();
        for (const char *disk : {"/dev/sda", "/dev/sdq", "/dev/sdr"}) {
            // The size is in MiB: 64 MiB are 131072 sectors of 512 bytes, the disk end the tests
            // calculate with.
            txmtest::AttachDisk(disk, 64);
            // Two adjoining partitions, one for each system array: the first covers sectors 256 to
            // 40255, the second starts at 40256. 0xfd is the Linux RAID partition type.
            txmtest::SetPartitionTable(disk, {{1, 256, 40000, 0xfd}, {2, 40256, 20000, 0xfd}});
        }
    }

    // Adds a RAID 1 array with as many slots as members, all in sync, so the member count decides
    // whether a disk may leave. The two sizes agree: 20000 * 512 bytes are 10000 KiB.
    void SystemArray(int number, const std::vector<std::string> &members)
    {
        txmtest::MdArray a;
        a.number = number;
        a.kernelLevel = 1;
        a.raidDisks = static_cast<int>(members.size());
        a.activeDisks = a.raidDisks;
        a.sizeBytes = 20000 * 512;
        a.componentKiB = 10000;
        std::vector<txmtest::MdMember> list;
        for (size_t i = 0; i < members.size(); ++i) list.push_back({members[i], "in_sync", std::to_string(i)});
        md_.AddArray(a, list);
    }

    static std::vector<Args> Calls(const std::string &tool)
    {
        std::vector<Args> calls;
        for (const auto &c : txmtest::StandInCalls(tool)) calls.push_back(c.args);
        return calls;
    }

    // Wraps the C lists of TERVSpaceSSDCacheDiskInit in vectors and frees both of them. Partitions
    // are appended to parts, which is not cleared first and stays as it is when no list comes
    // back.
    static int Init(const std::vector<std::string> &disks, std::vector<std::string> *parts)
    {
        TLIB_SZLIST *in = TLIBCSzListAlloc(512);
        for (const auto &d : disks) TLIBCSzListPush(&in, d.c_str());
        TLIB_SZLIST *out = nullptr;
        int ret = TERVSpaceSSDCacheDiskInit(in, &out);
        TLIBCSzListFree(in);
        if (out != nullptr) {
            for (int i = 0; i < out->nItem; ++i) parts->push_back(TLIBCSzListGet(out, i));
            TLIBCSzListFree(out);
        }
        return ret;
    }

    txmtest::MdModel md_;
};

TEST_F(SSDCacheDisks, LeaveTheSystemArraysAndGetOnePartition)
{
    SystemArray(0, {"sda1", "sdq1", "sdr1"});
    SystemArray(1, {"sda2", "sdq2", "sdr2"});
    std::vector<std::string> parts;
    ASSERT_EQ(Init({"/dev/sdq", "/dev/sdr"}, &parts), 0);
    EXPECT_EQ(parts, (std::vector<std::string>{"/dev/sdq1", "/dev/sdr1"}));
    // The disks are handled one after the other, and each leaves md0 before md1. Within an array
    // -f precedes -r, because mdadm does not remove a member that is still active.
    EXPECT_EQ(Calls("/sbin/mdadm"), (std::vector<Args>{{"/dev/md0", "-f", "/dev/sdq1"},
                                                        {"/dev/md0", "-r", "/dev/sdq1"},
                                                        {"/dev/md1", "-f", "/dev/sdq2"},
                                                        {"/dev/md1", "-r", "/dev/sdq2"},
                                                        {"/dev/md0", "-f", "/dev/sdr1"},
                                                        {"/dev/md0", "-r", "/dev/sdr1"},
                                                        {"/dev/md1", "-f", "/dev/sdr2"},
                                                        {"/dev/md1", "-r", "/dev/sdr2"}}));
    for (const char *disk : {"/dev/sdq", "/dev/sdr"}) {
        SCOPED_TRACE(disk);
        // Wiped, then partition 1 after a 256-sector gap to the end.
        EXPECT_EQ(txmtest::PartitionTable(disk), (std::vector<txmtest::ModelPartition>{{1, 256, 131072 - 256, 0xfd}}));
    }
    // The system disk is never named.
    for (const char *tool : {"/sbin/mdadm", "/sbin/sfdisk"}) {
        for (const auto &call : Calls(tool)) {
            for (const auto &arg : call) EXPECT_EQ(arg.find("sda"), std::string::npos) << tool;
        }
    }
    // Three members less the two SSDs leaves the system disk alone in each array.
    EXPECT_EQ(md_.Array(0).activeDisks, 1);
    EXPECT_EQ(md_.Array(1).activeDisks, 1);
}

// A disk may not leave an array in which it is the only active member. The arrays are checked one
// at a time: in the swap case the disk has already left md0 when md1 refuses, and it is not added
// back.
TEST_F(SSDCacheDisks, TheLastActiveMemberIsRefused)
{
    struct Case {
        const char *name;
        std::vector<std::string> root, swap;
        const char *refusal;
        std::vector<Args> mdadm;
    };
    const Case cases[] = {
        {"root", {"sdq1"}, {"sda2", "sdq2"}, "Not enough root device. Can't remove [/dev/sdq] from md0", {}},
        {"swap", {"sda1", "sdq1"}, {"sdq2"}, "Not enough swap device. Can't remove [/dev/sdq] from md1",
         {{"/dev/md0", "-f", "/dev/sdq1"}, {"/dev/md0", "-r", "/dev/sdq1"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SystemArray(0, c.root);
        SystemArray(1, c.swap);
        // Setting up is over here, and the calls recorded for the case before must not count in
        // the exact comparison below.
        txmtest::ClearStandInCalls();
        std::vector<std::string> parts;
        EXPECT_EQ(Init({"/dev/sdq"}, &parts), -1);
        EXPECT_TRUE(parts.empty());
        EXPECT_TRUE(txmtest::SyslogContains(c.refusal));
        EXPECT_EQ(Calls("/sbin/mdadm"), c.mdadm);
        // The refusal comes before any partitioning, so the partition table is still the old one.
        EXPECT_TRUE(Calls("/sbin/sfdisk").empty());
    }
}

TEST_F(SSDCacheDisks, StopsAtTheFirstDiskThatCannotBePartitioned)
{
    // The SSDs are in neither array, so they have nothing to leave and the test reaches
    // partitioning directly.
    SystemArray(0, {"sda1"});
    SystemArray(1, {"sda2"});
    // The answer applies to exactly these arguments, which end in "/dev/sdr". The same command for
    // "/dev/sdq" still goes to the model and succeeds.
    txmtest::AnswerStandIn("/sbin/sfdisk", {"-N1", "-uS", "-q", "-f", "-j256", "-z-1", "-tfd", "-F", "/dev/sdr"},
                           {{.status = 1}});
    std::vector<std::string> parts;
    // "/dev/sda" stands last on purpose: its two partitions from SetUp show below that the loop
    // ended at "/dev/sdr".
    EXPECT_EQ(Init({"/dev/sdq", "/dev/sdr", "/dev/sda"}, &parts), -1);
    EXPECT_TRUE(txmtest::SyslogContains("failed to create ssd cache on disk [/dev/sdr]."));
    // The disk before keeps its new partition; the one after is not touched.
    EXPECT_EQ(txmtest::PartitionTable("/dev/sdq"), (std::vector<txmtest::ModelPartition>{{1, 256, 131072 - 256, 0xfd}}));
    EXPECT_EQ(txmtest::PartitionTable("/dev/sda").size(), 2u);

    EXPECT_EQ(TERVSpaceSSDCacheDiskInit(nullptr, nullptr), -1);
    EXPECT_TRUE(txmtest::SyslogContains("Bad parameters"));
}

}  // namespace
