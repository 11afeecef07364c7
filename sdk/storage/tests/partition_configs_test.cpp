// One partition's start, size and type as sfdisk lists them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terv_partition.h"
#include "txm_md_model.h"
#include "txm_stand_in.h"
#include "txm_test.h"

namespace {

constexpr uint64_t kFailed = ~0ULL;

// The platform's sfdisk prints one line per partition asked for with -N.
void PlaceSfdisk(const std::string &listing)
{
    txmtest::PlaceStorageTools();
    txmtest::ClearStandInAnswers();
    // The empty argument list matches whatever the arguments are. The line on stderr would spoil
    // the parsing if the two streams were read together.
    txmtest::AnswerStandIn("/sbin/sfdisk", {}, {{.out = listing, .err = "sfdisk: noise on stderr\n"}});
}

// The arguments of the last sfdisk call; none when there was none.
std::vector<std::string> LastSfdiskArgs()
{
    auto calls = txmtest::StandInCalls("/sbin/sfdisk");
    return calls.empty() ? std::vector<std::string>{} : calls.back().args;
}

TEST(PartitionConfigs, ReadsStartSizeAndType)
{
    struct Case {
        const char *disk;
        int partNo;
        const char *listing;
        uint64_t start, size;
        int type;
    };
    // A bare name and a full path are both accepted. The type is hexadecimal, so fd gives 0xfd,
    // and the last listing's second line must be ignored.
    const Case cases[] = {
        {"sda", 1, "/dev/sda1           256   4980735   4980480  fd  Linux raid autodetect\n", 256, 4980480, 0xfd},
        {"/dev/sdb", 3, "/dev/sdb3\t9437184\t3907015007\t3897577824\t83\tLinux\n", 9437184, 3897577824ULL, 0x83},
        {"hda", 2, "/dev/hda2 4980150 9173114 4192965 82 Linux swap\n/dev/hda3 1 2 3 83 x\n", 4980150, 4192965,
         0x82},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.listing);
        PlaceSfdisk(c.listing);
        uint64_t start = 0;
        int type = 0;
        EXPECT_EQ(RCPartitionConfigs(c.partNo, c.disk, &start, &type), c.size);
        EXPECT_EQ(start, c.start);
        EXPECT_EQ(type, c.type);
    }
    EXPECT_EQ(LastSfdiskArgs(), (std::vector<std::string>{"-l", "-uS", "-N2", "/dev/hda"}));
}

TEST(PartitionConfigs, ListingsThatGiveNoPartition)
{
    const char *listings[] = {
        "",
        "\n",
        "/dev/sda1 256 4980735 4980480\n",           // four fields
        "/dev/sda1 256 4980735 4980480 fd\n",        // no system name after the type
        "Device Boot Start End Sectors Id System\n",  // a header
        "/dev/sda1 256 4980735 size fd Linux\n",
        "/dev/sda1 256 4980735 4980480 zz Linux\n",
    };
    for (const char *listing : listings) {
        SCOPED_TRACE(listing);
        PlaceSfdisk(listing);
        // Seven shows that a failed call leaves both outputs alone, even where start was readable
        // and a later field was not.
        uint64_t start = 7;
        int type = 7;
        EXPECT_EQ(RCPartitionConfigs(1, "sda", &start, &type), kFailed);
        EXPECT_EQ(start, 7u);
        EXPECT_EQ(type, 7);
    }
}

TEST(PartitionConfigs, BadArgumentsRunNothing)
{
    PlaceSfdisk("/dev/sda1 256 4980735 4980480 fd Linux\n");
    uint64_t start = 0;
    int type = 0;
    // Numbers below 1 and a null disk are refused before the tool runs, so no call is recorded.
    EXPECT_EQ(RCPartitionConfigs(0, "sda", &start, &type), kFailed);
    EXPECT_EQ(RCPartitionConfigs(-1, "sda", &start, &type), kFailed);
    EXPECT_EQ(RCPartitionConfigs(1, nullptr, &start, &type), kFailed);
    EXPECT_TRUE(txmtest::StandInCalls("/sbin/sfdisk").empty());
}

TEST(PartitionConfigs, DiskNameReachesTheToolAsOneArgument)
{
    PlaceSfdisk("/dev/sda1 256 4980735 4980480 fd Linux\n");
    uint64_t start = 0;
    int type = 0;
    // The blanks and the semicolon stay inside one argument, so no shell splits the name and no
    // touch runs.
    EXPECT_EQ(RCPartitionConfigs(1, "sda; touch /tmp/injected", &start, &type), 4980480u);
    EXPECT_EQ(LastSfdiskArgs(), (std::vector<std::string>{"-l", "-uS", "-N1", "/dev/sda; touch /tmp/injected"}));
    EXPECT_FALSE(tlibc::ExistsNoFollow("/tmp/injected"));
}

TEST(PartitionConfigs, MissingToolFails)
{
    txmtest::RemoveAll("/sbin/sfdisk");
    uint64_t start = 0;
    int type = 0;
    EXPECT_EQ(RCPartitionConfigs(1, "sda", &start, &type), kFailed);
}

}  // namespace
