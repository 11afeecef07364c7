// Room on the system partition for the unpacked system archive: the system
// array on RAID models, partition 1 of the disk otherwise.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "disk_system.h"
#include "txm_test.h"
#include "updt_analysis.h"

namespace {

// The platform's sfdisk prints the line of the partition asked for with -N;
// "" leaves a partition out.
void PlaceSfdisk(const std::string &partition1, const std::string &partition3)
{
    txmtest::WriteFile("/tmp/sfdisk/1", partition1);
    txmtest::WriteFile("/tmp/sfdisk/3", partition3);
    txmtest::PlaceTool("/sbin/sfdisk",
                       "#!/bin/sh\n"
                       "for a; do case \"$a\" in -N*) n=${a#-N} ;; esac; done\n"
                       "[ \"$4\" = /dev/hda ] && cat \"/tmp/sfdisk/$n\"\n");
}

// The end sector is inclusive, hence the minus one: Partition(1, 63, 273042) ends at 63 + 273042 -
// 1 = 273104.
std::string Partition(int number, uint64_t start, uint64_t sectors)
{
    return "/dev/hda" + std::to_string(number) + " " + std::to_string(start) + " " +
           std::to_string(start + sectors - 1) + " " + std::to_string(sectors) + " 83 Linux\n";
}

TEST(SysPartitionSpace, RaidModelMeasuresTheSystemArray)
{
    disktest::SetModel(true);
    txmtest::WriteFile("/tmp/md0.img", std::string(20480 * 1024, '\0'));
    txmtest::AttachBlockDevice("/dev/md0", "/tmp/md0.img");
    PlaceSfdisk("", "");  // never asked on this model

    struct Case {
        int64_t needed;
        int room;
        std::vector<std::string> messages;
    };
    // The check adds a reserve of 10240 KB to what is needed and compares the sum with the 20480
    // KB of the image. 10240 + 10240 = 20480 just fits, one KB more does not. For INT64_MAX the
    // logged sum stays at the maximum instead of wrapping to a negative number that would fit.
    const Case cases[] = {
        {10240, 1, {}},
        {10241, 0, {"System Partition is not sufficient. (20480 < 20481)"}},
        {-5, 1, {}},
        {INT64_MAX, 0, {"System Partition is not sufficient. (20480 < 9223372036854775807)"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.needed);
        txmtest::SyslogClear();
        EXPECT_EQ(UPDTCheckSysPartitionSpace(c.needed), c.room);
        EXPECT_EQ(txmtest::SyslogMessages(), c.messages);
    }
}

TEST(SysPartitionSpace, RaidModelWithoutAnArrayHasNoRoom)
{
    disktest::SetModel(true);
    // Even a need of 0 finds no room here: an array that cannot be measured counts as too small.
    EXPECT_EQ(UPDTCheckSysPartitionSpace(0), 0);
    EXPECT_EQ(txmtest::SyslogMessages(), std::vector<std::string>{"Failed to open [/dev/md0]"});

    // The file can be opened, so this reaches the step after the one above: the size request fails
    // on a regular file, however large it is.
    txmtest::WriteFile("/dev/md0", std::string(40960 * 1024, '\0'));  // no block device: no size
    txmtest::SyslogClear();
    EXPECT_EQ(UPDTCheckSysPartitionSpace(0), 0);
    EXPECT_EQ(txmtest::SyslogMessages(), std::vector<std::string>{"Failed to ioctl get size [BLKGETSIZE64]"});
}

TEST(SysPartitionSpace, DiskModelMeasuresPartitionOne)
{
    disktest::SetModel(false);
    struct Case {
        const char *name;
        std::string partition1, partition3;
        int64_t needed;
        int room;
        std::vector<std::string> messages;
    };
    const std::string notResizable = "System Partition is not resizeable. (9437184)";
    // Sectors are 512 bytes, so the size in KB is half their number: 4980480 gives 2490240 and
    // 273042 gives 136521. Where a small layout can grow, 361431 KB count in place of the present
    // size. The needs are written as that size minus the 10240 reserve, so each pair of cases sits
    // right at the limit. Without partition 3 the present size still counts; without partition 1
    // there is no size and the answer is 0.
    const Case cases[] = {
        {"half the sectors", Partition(1, 256, 4980480), Partition(3, 9437184, 100), 2490240 - 10240, 1,
         {notResizable}},
        {"one KB short", Partition(1, 256, 4980480), Partition(3, 9437184, 100), 2490240 - 10240 + 1, 0,
         {notResizable, "System Partition is not sufficient. (2490240 < 2490241)"}},
        // The two small layouts grow when the data area starts past sector 1333331.
        {"273042 resizable", Partition(1, 63, 273042), Partition(3, 1333332, 100), 361431 - 10240, 1, {}},
        {"530082 resizable", Partition(1, 63, 530082), Partition(3, 1333332, 100), 361431 - 10240 + 1, 0,
         {"System Partition is not sufficient. (361431 < 361432)"}},
        {"data area at 1333331", Partition(1, 63, 273042), Partition(3, 1333331, 100), 136521 - 10240, 1,
         {"System Partition is not resizeable. (1333331)"}},
        {"no partition 3", Partition(1, 63, 273042), "", 136521 - 10240, 1, {"RCPartitionConfigs(/dev/hda3) failed"}},
        {"no partition 1", "", Partition(3, 1333332, 100), 0, 0, {"RCPartitionConfigs(/dev/hda1) failed"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PlaceSfdisk(c.partition1, c.partition3);
        txmtest::SyslogClear();
        EXPECT_EQ(UPDTCheckSysPartitionSpace(c.needed), c.room);
        EXPECT_EQ(txmtest::SyslogMessages(), c.messages);
    }
}

}  // namespace
