// Partition tables and the commands that create and clean partitions, logical ones included.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "partition_disks.h"
#include "terv_partition.h"
#include "txm_ha_library.h"

namespace {

using partition_test::Called;
using partition_test::Model;
using partition_test::RaidV7;
using partition_test::SfdiskCalls;
using txmtest::ModelPartition;
using txmtest::PartitionTable;
using txmtest::SetPartitionTable;
using Args = std::vector<std::string>;

constexpr uint64_t k2TB = 3907029168ULL;  // sectors

std::string Sector0(const std::string &node)
{
    std::string sector(512, '\0');
    int fd = open(node.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(pread(fd, sector.data(), sector.size(), 0), 512);
    close(fd);
    return sector;
}

bool HasSignature(const std::string &node)
{
    std::string s = Sector0(node);
    // The casts matter where char is signed: 0xAA would otherwise read as -86 and not equal 170.
    return static_cast<unsigned char>(s[510]) == 0x55 && static_cast<unsigned char>(s[511]) == 0xAA;
}

std::vector<int> Numbers(const std::string &disk)
{
    std::vector<int> numbers;
    for (const auto &p : PartitionTable(disk)) numbers.push_back(p.number);
    return numbers;
}

TEST(PartitionTable, KindOfTableInSectorZero)
{
    Model(false);
    txmtest::AttachDisk("/dev/sdq", 8);
    struct Case {
        const char *name;
        std::vector<ModelPartition> table;
        bool mbr;
        int kind;
    };
    // An entry of type 0xee makes the table GPT even in slot 4 behind an ordinary Linux partition,
    // so the first entry alone does not decide. A signature without entries already counts as MBR.
    const Case cases[] = {
        {"zeroed sector", {}, false, PARTITION_TABLE_NONE},
        {"signature only", {}, true, PARTITION_TABLE_MBR},
        {"partitions", {{1, 256, 1000, 0x83}, {2, 1256, 1000, 0x82}}, true, PARTITION_TABLE_MBR},
        {"protective entry", {{1, 256, 1000, 0x83}, {4, 1, 16383, 0xee}}, true, PARTITION_TABLE_GPT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        txmtest::AttachDisk("/dev/sdq", 8);
        SetPartitionTable("/dev/sdq", c.table, c.mbr);
        int kind = 0;
        EXPECT_EQ(TERVPartitionTableTypeGet("/dev/sdq", &kind), 0);
        EXPECT_EQ(kind, c.kind);
    }
    txmtest::PlaceAbsentDisk("/dev/sdr");
    int kind = 0;
    txmtest::SyslogClear();
    EXPECT_EQ(TERVPartitionTableTypeGet("/dev/sdr", &kind), -1);
    EXPECT_TRUE(txmtest::SyslogContains("TERVReadOneSectorFromDev failed. szDevPath=[/dev/sdr], errno=[0x0900]"));
    EXPECT_EQ(TERVPartitionTableTypeGet(nullptr, &kind), -1);
    EXPECT_EQ(TERVPartitionTableTypeGet("/dev/sdq", nullptr), -1);
}

TEST(PartitionTable, CleanKeepsWhatItDoesNotDelete)
{
    Model(true);
    // Partitions 1 and 2 end at 4980736 + 4194304 = 9175040; the data partition starts 262144
    // sectors later, at 9437184.
    const std::vector<ModelPartition> full = {RaidV7()[0], RaidV7()[1], {3, 9437184, 1000000, 0xfd}};
    struct Case {
        const char *name;
        int mode;
        bool mbr;
        std::vector<int> left;
        bool emptyTable;  // -M1 written
    };
    // An unknown mode deletes nothing and still returns 0. In the last case the entries are set
    // but the signature is missing, so the disk gets an empty table, and partitions 1 and 2 go
    // too, although the mode asks for the data partitions.
    const Case cases[] = {
        {"data partitions", PARTITION_CLEAN_DATA, true, {1, 2}, false},
        {"system and swap", PARTITION_CLEAN_SYSTEM, true, {3}, false},
        {"all", PARTITION_CLEAN_ALL, true, {}, true},
        {"another mode", 9, true, {1, 2, 3}, false},
        {"data partitions of a disk without a table", PARTITION_CLEAN_DATA, false, {}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        txmtest::AttachDiskSectors("/dev/sdq", k2TB);
        SetPartitionTable("/dev/sdq", full, c.mbr);
        txmtest::ClearStandInCalls();
        EXPECT_EQ(TERVPartitionClean("/dev/sdq", c.mode), 0);
        EXPECT_EQ(Numbers("/dev/sdq"), c.left);
        EXPECT_EQ(Called({"-M1", "/dev/sdq"}), c.emptyTable);
        EXPECT_TRUE(HasSignature("/dev/sdq"));
    }
    EXPECT_EQ(TERVPartitionClean(nullptr, PARTITION_CLEAN_ALL), -1);
}

TEST(PartitionTable, FailuresOfTheToolAreLoggedNotReported)
{
    Model(false);
    txmtest::AttachDisk("/dev/sdq", 8);
    SetPartitionTable("/dev/sdq", {{1, 256, 1000, 0x83}}, true);
    txmtest::AnswerStandIn("/sbin/sfdisk", {"--fast-delete"}, {{.status = 1}});
    txmtest::SyslogClear();
    // A failed delete shows up in the log while the result stays 0; adding a table, below, does
    // return -1.
    EXPECT_EQ(TERVPartitionClean("/dev/sdq", PARTITION_CLEAN_DATA), 0);
    EXPECT_TRUE(txmtest::SyslogContains("Failed to do '/sbin/sfdisk --fast-delete 3:128 /dev/sdq > /dev/null 2>&1'"));

    txmtest::AnswerStandIn("/sbin/sfdisk", {"-M1"}, {{.status = 3}});
    EXPECT_EQ(TERVPartitionTableAdd("/dev/sdq"), -1);
    EXPECT_TRUE(txmtest::SyslogContains("Failed to add ms-dos signature to /dev/sdq, err=3"));
    EXPECT_EQ(TERVPartitionTableAdd(nullptr), -1);
}

TEST(PartitionExec, CreatesOnePartitionWithTheToolsOutputKept)
{
    Model(false);
    txmtest::AttachDisk("/dev/sdq", 64);
    SetPartitionTable("/dev/sdq", {{1, 256, 1000, 0x83}}, true);
    // The values are number, type, sectors to skip and size, as the flags -N1, -t83, -j256 and
    // -z4096 below show.
    PARTITION_EXEC_REQ first{1, 0x83, 256, 4096};
    ASSERT_EQ(TERVPartitionExec(PARTITION_EXEC_CREATE, "/dev/sdq", &first), 0);
    // Partition 1 starts a new table.
    EXPECT_EQ(SfdiskCalls(), (std::vector<Args>{{"-M1", "/dev/sdq"},
                                                {"-N1", "-uS", "-q", "-f", "-j256", "-z4096", "-t83", "-F", "/dev/sdq"}}));
    // A size of 0 takes the rest of the disk. Partition 1 ends at 256 + 4096 = 4352, and skipping
    // 2048 gives 6400; 64 MiB are 131072 sectors, which leaves 124672.
    PARTITION_EXEC_REQ rest{3, 0xfd, 2048, 0};
    ASSERT_EQ(TERVPartitionExec(PARTITION_EXEC_CREATE, "/dev/sdq", &rest), 0);
    EXPECT_EQ(PartitionTable("/dev/sdq"),
              (std::vector<ModelPartition>{{1, 256, 4096, 0x83}, {3, 6400, 131072 - 6400, 0xfd}}));

    txmtest::AnswerStandIn("/sbin/sfdisk", {"-N4"}, {{.status = 4, .out = "said on stdout\n", .err = "and on stderr\n"}});
    txmtest::SyslogClear();
    // The zeros become -j0 and -z-1 in this mode. The log quotes the command with its redirection,
    // whose file is named after the disk and collects both output streams.
    PARTITION_EXEC_REQ failing{4, 0x83, 0, 0};
    EXPECT_EQ(TERVPartitionExec(PARTITION_EXEC_CREATE, "/dev/sdq", &failing), -1);
    EXPECT_TRUE(txmtest::SyslogContains(
        "Failed to [/sbin/sfdisk -N4 -uS -q -f -j0 -z-1 -t83 -F /dev/sdq >/tmp/partition.sdq 2>&1], err=4"));
    EXPECT_EQ(txmtest::ReadFile("/tmp/partition.sdq"), "said on stdout\nand on stderr\n");

    // The answer scripted for -N4 still applies, since it matches on the leading argument. By
    // number, the zeros go to the tool as they are, -t0 replaces the requested 0x83, and the
    // output goes to a file of its own.
    txmtest::ClearStandInCalls();
    EXPECT_EQ(TERVPartitionExec(PARTITION_EXEC_CREATE_BY_NUMBER, "/dev/sdq", &failing), -1);
    EXPECT_EQ(SfdiskCalls(), (std::vector<Args>{{"-N4", "-q", "-f", "--no-reread", "-o0", "-z0", "-t0", "-F", "-D",
                                                 "/dev/sdq"}}));
    EXPECT_EQ(txmtest::ReadFile("/tmp/partition_create.sdq"), "said on stdout\nand on stderr\n");
    EXPECT_EQ(TERVPartitionExec(PARTITION_EXEC_CREATE, nullptr, &first), -1);
    EXPECT_EQ(TERVPartitionExec(PARTITION_EXEC_CREATE, "/dev/sdq", nullptr), -1);
}

TEST(PartitionCreate, SystemSwapAndDataPartitionsOfTheVersion)
{
    Model(false);
    txmtest::AttachDisk("/dev/sdq", 8192);
    const uint64_t disk = 8192ULL << 11;
    int version = 7;
    ASSERT_EQ(TERVPartitionCreate("/dev/sdq", PARTITION_CREATE_SYSTEM, &version), 0);
    EXPECT_EQ(PartitionTable("/dev/sdq"),
              (std::vector<ModelPartition>{{1, 256, 4980480, 0x83}, {2, 4980736, 4194304, 0x82}}));
    // The flags combine: 8192 MiB are 16777216 sectors, so the data partition runs from 9437184
    // for the remaining 7340032.
    ASSERT_EQ(TERVPartitionCreate("/dev/sdq", PARTITION_CREATE_SYSTEM | PARTITION_CREATE_DATA, &version), 0);
    EXPECT_EQ(PartitionTable("/dev/sdq").back(), (ModelPartition{3, 9437184, disk - 9437184, 0x83}));
    EXPECT_EQ(SfdiskCalls().back(), (Args{"-N3", "-uS", "-q", "-f", "-j262144", "-z-1", "-t83", "-F", "/dev/sdq"}));
    int found = 0;
    EXPECT_EQ(TERVPartitionCheckLayout("/dev/sdq", 0, &found), 1);
    EXPECT_EQ(found, 7);

    // Without a version, the one in use: no disk shows one here, so 7.
    txmtest::ClearStandInCalls();
    ASSERT_EQ(TERVPartitionCreate("/dev/sdq", PARTITION_CREATE_SYSTEM, nullptr), 0);
    EXPECT_EQ(SfdiskCalls().size(), 3u);
    version = 2;
    ASSERT_EQ(TERVPartitionCreate("/dev/sdq", PARTITION_CREATE_SYSTEM, &version), 0);
    // Version 2 packs the partitions without a gap, 63 + 4980087 = 4980150. The data partition
    // made earlier is gone, because making the system partitions starts a new table.
    EXPECT_EQ(PartitionTable("/dev/sdq"),
              (std::vector<ModelPartition>{{1, 63, 4980087, 0x83}, {2, 4980150, 1044225, 0x82}}));

    txmtest::ClearStandInCalls();
    EXPECT_EQ(TERVPartitionCreate("/dev/sdq", 0, &version), 0);
    EXPECT_TRUE(SfdiskCalls().empty());
    EXPECT_EQ(TERVPartitionCreate(nullptr, PARTITION_CREATE_SYSTEM, &version), -1);

    txmtest::AnswerStandIn("/sbin/sfdisk", {"-N2"}, {{.status = 2}});
    txmtest::SyslogClear();
    EXPECT_EQ(TERVPartitionCreate("/dev/sdq", PARTITION_CREATE_SYSTEM, &version), -1);
    EXPECT_TRUE(txmtest::SyslogContains(
        "Failed to [/sbin/sfdisk -N2 -uS -q -f -j0 -z1044225 -t82 -F /dev/sdq > /dev/null 2>&1], err=2"));
    txmtest::AnswerStandIn("/sbin/sfdisk", {"-N1"}, {{.status = 5}});
    EXPECT_EQ(TERVPartitionCreate("/dev/sdq", PARTITION_CREATE_SYSTEM, &version), -1);
    EXPECT_TRUE(txmtest::SyslogContains("Failed to partition disk /dev/sdq, err=5"));
}

TEST(PartitionCreate, RaidModelsUseRaidTypesAndHaveNoVersion3)
{
    Model(true);
    txmtest::AttachDisk("/dev/sdq", 8192);
    int version = 0;
    // Version 0 gives the layout of version 7, here with the RAID type 0xfd for both system
    // partitions in place of 0x83 and 0x82.
    ASSERT_EQ(TERVPartitionCreate("/dev/sdq", PARTITION_CREATE_SYSTEM, &version), 0);
    EXPECT_EQ(Numbers("/dev/sdq"), (std::vector<int>{1, 2}));
    EXPECT_EQ(PartitionTable("/dev/sdq"), RaidV7());
    for (int missing : {3, 5}) {
        version = missing;
        txmtest::SyslogClear();
        EXPECT_EQ(TERVPartitionCreate("/dev/sdq", PARTITION_CREATE_DATA, &version), -1);
        EXPECT_TRUE(txmtest::SyslogContains("Failed to get partition layout: version=" + std::to_string(missing)));
    }
}

TEST(PartitionCreate, DataPartitionOfAHighAvailabilityPairTakesThePeersSize)
{
    Model(false);
    txmtest::AttachDisk("/dev/sdq", 8192);
    // The marker file and the library's answer together stand for a running pair. The 7000000
    // sectors replace the -z-1 that would take all 7340032 left after 9437184.
    txmtest::WriteFile("/tmp/.ha.running", "");
    txmtest::PlaceHaLibrary({{"TERVHAGetPartitionSize", "7000000"}});
    SetPartitionTable("/dev/sdq", {{1, 256, 4980480, 0x83}, {2, 4980736, 4194304, 0x82}}, true);
    int version = 7;
    ASSERT_EQ(TERVPartitionCreate("/dev/sdq", PARTITION_CREATE_DATA, &version), 0);
    EXPECT_EQ(SfdiskCalls().back(), (Args{"-N3", "-uS", "-q", "-f", "-j262144", "-z7000000", "-t83", "-F", "/dev/sdq"}));
    EXPECT_EQ(PartitionTable("/dev/sdq").back(), (ModelPartition{3, 9437184, 7000000, 0x83}));
}

// A RAID model's 2 TB disk with the system partitions of version 7.
class LogicalPartitions : public ::testing::Test {
protected:
    void SetUp() override
    {
        Model(true);
        txmtest::AttachDiskSectors("/dev/sdq", k2TB);
        SetPartitionTable("/dev/sdq", RaidV7(), true);
        txmtest::ClearStandInCalls();
    }
    int version_ = 7;
};

TEST_F(LogicalPartitions, FirstMakesTheExtendedPartitionAndKeepsTheSystem)
{
    ASSERT_EQ(TERVPartitionLogicalCreate("/dev/sdq", &version_, 5, 0, 0xfd), 0);
    // The extended partition comes first, since logical ones lie inside it. After 9437184 the disk
    // has 3897591984 sectors left; the size is 14160 lower, less than one cylinder of 255 x 63 =
    // 16065.
    EXPECT_TRUE(Called({"-N3", "-E", "-uS", "-q", "-f", "-j262144", "-z3897577824", "-tf", "-F", "/dev/sdq"}));
    EXPECT_TRUE(Called({"-N5", "-uS", "-q", "-f", "-o9453280", "-z-1", "-tfd", "-F", "/dev/sdq"}));
    auto table = PartitionTable("/dev/sdq");
    ASSERT_EQ(table.size(), 4u);
    EXPECT_EQ(table[0], RaidV7()[0]);
    EXPECT_EQ(table[1], RaidV7()[1]);
    EXPECT_EQ(table[2], (ModelPartition{3, 9437184, 3897577824ULL, 0xf, true}));
    // The logical partition starts 16096 sectors into the extended one, 9437184 + 16096 = 9453280,
    // and ends where that one ends, not at the end of the disk.
    EXPECT_EQ(table[3], (ModelPartition{5, 9453280, 9437184 + 3897577824ULL - 9453280, 0xfd}));
    EXPECT_TRUE(tlibc::ExistsNoFollow("/var/log/partition"));
}

TEST_F(LogicalPartitions, LaterOnesFollowThePreviousAfterTheGap)
{
    ASSERT_EQ(TERVPartitionLogicalCreate("/dev/sdq", &version_, 5, 2000000, 0xfd), 0);
    ASSERT_EQ(TERVPartitionLogicalCreate("/dev/sdq", &version_, 6, 3000000, 0xfd), 0);
    ASSERT_EQ(TERVPartitionLogicalCreate("/dev/sdq", &version_, 7, 0, 0xfd), 0);
    auto table = PartitionTable("/dev/sdq");
    ASSERT_EQ(table.size(), 6u);
    // Number 4 is unused, so index 4 holds partition 6. It starts at 9453280 + 2000000 + 16096 =
    // 11469376, and partition 7 then at 11469376 + 3000000 + 16096 = 14485472.
    EXPECT_EQ(table[4], (ModelPartition{6, 9453280 + 2000000 + 16096, 3000000, 0xfd}));
    EXPECT_EQ(table[5].start, 9453280 + 2000000 + 16096 + 3000000 + 16096);
    EXPECT_EQ(Numbers("/dev/sdq"), (std::vector<int>{1, 2, 3, 5, 6, 7}));
}

TEST_F(LogicalPartitions, GptDisksCountFromPartitionTwo)
{
    // The 0xee entry makes this a GPT disk, where no extended partition is made. The start is the
    // same as on an MBR disk but counts from the end of partition 2: 9175040 + 262144 + 16096 =
    // 9453280.
    SetPartitionTable("/dev/sdq", {RaidV7()[0], RaidV7()[1], {4, 1, k2TB - 1, 0xee}}, true);
    txmtest::AnswerStandIn("/sbin/sfdisk", {"-N5"}, {{.status = 0}});
    ASSERT_EQ(TERVPartitionLogicalCreate("/dev/sdq", &version_, 5, 0, 0xfd), 0);
    EXPECT_EQ(SfdiskCalls().back(), (Args{"-N5", "-uS", "-q", "-f", "-o9453280", "-z-1", "-tfd", "-F", "/dev/sdq"}));
    EXPECT_FALSE(Called({"-N3", "-E", "-uS", "-q", "-f", "-j262144", "-z3897577824", "-tf", "-F", "/dev/sdq"}));
}

TEST_F(LogicalPartitions, HighAvailabilitySizeWins)
{
    txmtest::WriteFile("/tmp/.ha.running", "");
    txmtest::PlaceHaLibrary({{"TERVHAGetPartitionSize", "123456"}});
    ASSERT_EQ(TERVPartitionLogicalCreate("/dev/sdq", &version_, 5, 2000000, 0xfd), 0);
    EXPECT_EQ(SfdiskCalls().back(), (Args{"-N5", "-uS", "-q", "-f", "-o9453280", "-z123456", "-tfd", "-F", "/dev/sdq"}));
}

TEST_F(LogicalPartitions, TwoAttempts)
{
    // The answers are used in turn: the first run fails, the second succeeds, and the call reports
    // success.
    txmtest::AnswerStandIn("/sbin/sfdisk", {"-N5"}, {{.status = 1}, {.status = 0}});
    EXPECT_EQ(TERVPartitionLogicalCreate("/dev/sdq", &version_, 5, 0, 0xfd), 0);
    txmtest::ClearStandInAnswers();
    // Partition 6 needs partition 5 in the table to find its start: 9453280 + 1000000 + 16096 =
    // 10469376, the -o value in the message.
    SetPartitionTable("/dev/sdq", {RaidV7()[0], RaidV7()[1], {3, 9437184, 3897577824ULL, 0xf, true},
                                   {5, 9453280, 1000000, 0xfd}});
    txmtest::AnswerStandIn("/sbin/sfdisk", {"-N6"}, {{.status = 1}});
    txmtest::SyslogClear();
    EXPECT_EQ(TERVPartitionLogicalCreate("/dev/sdq", &version_, 6, 0, 0xfd), -1);
    int tries = 0;
    for (const auto &call : SfdiskCalls()) tries += call[0] == "-N6";
    EXPECT_EQ(tries, 2);
    EXPECT_TRUE(txmtest::SyslogContains(
        "Failed to [/sbin/sfdisk -N6 -uS -q -f -o10469376 -z-1 -tfd -F /dev/sdq >>/var/log/partition 2>&1], err=1"));
}

TEST_F(LogicalPartitions, RefusedDisksAndRequests)
{
    struct Case {
        const char *name;
        uint64_t sectors;  // 0: the fixture's disk
        bool mbr;
        int partNo, version;
        const char *message;
    };
    // The second disk has 16064 sectors after 9437184, one short of a cylinder, so the extended
    // size comes to 0. Partition 6 fails because its start depends on a listed partition 5, and
    // number 4 is refused since logical numbers begin at 5.
    const Case cases[] = {
        {"no MBR signature", 0, false, 5, 7, "bad partition type: 1"},
        {"no room for a cylinder", 9437184 + 16064, true, 5, 7, "Failed to get ext partition size [/dev/sdq], size=0"},
        {"no layout", 0, true, 5, 3, "Failed to get partition layout: version=3"},
        {"no partition 5 before 6", 0, true, 6, 7, "Failed to RCPartitionConfigs: 5"},
        {"a primary number", 0, true, 4, 7, "Bad parameters"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        txmtest::AttachDiskSectors("/dev/sdq", c.sectors != 0 ? c.sectors : k2TB);
        SetPartitionTable("/dev/sdq", RaidV7(), c.mbr);
        txmtest::ClearStandInCalls();
        txmtest::SyslogClear();
        int version = c.version;
        EXPECT_EQ(TERVPartitionLogicalCreate("/dev/sdq", &version, c.partNo, 0, 0xfd), -1);
        EXPECT_TRUE(txmtest::SyslogContains(c.message));
        EXPECT_EQ(PartitionTable("/dev/sdq").size(), 2u);
    }
    // A refused disk is left as it was.
    txmtest::AttachDiskSectors("/dev/sdq", k2TB);
    SetPartitionTable("/dev/sdq", RaidV7(), false);
    txmtest::ClearStandInCalls();
    // Unlike cleaning, creating a logical partition does not write a missing table: sfdisk is not
    // run and the signature stays absent.
    EXPECT_EQ(TERVPartitionLogicalCreate("/dev/sdq", &version_, 5, 0, 0xfd), -1);
    EXPECT_TRUE(SfdiskCalls().empty());
    EXPECT_FALSE(HasSignature("/dev/sdq"));
    EXPECT_EQ(TERVPartitionLogicalCreate(nullptr, &version_, 5, 0, 0xfd), -1);
    // A version is required here, whereas TERVPartitionCreate accepts null and finds the one in
    // use.
    EXPECT_EQ(TERVPartitionLogicalCreate("/dev/sdq", nullptr, 5, 0, 0xfd), -1);
}

}  // namespace
