// The table of partition layouts by version and model, and where the data area starts.
#include "terv_partition.h"
#include "tlibc_conf.h"

namespace {

// Holds the known disk layouts, in sectors, and finds them by version. Row builds an entry from a
// few figures and derives where partition 2 starts. TERVPartitionLayoutIndexGet turns a version
// and RAID flag into an index into the table, which callers use to read sizes and gaps.
constexpr uint64_t kAll = ~0ULL;

// Partition 2 starts at p1Start + system, as in 63 + 273042 = 273105 for the first row. Partition
// 3 gets kAll for start and size, having no fixed figures here.
constexpr PARTITION_LAYOUT Row(int version, int raid, int builtin, uint64_t system, uint64_t swap, uint64_t gap,
                               uint64_t p1Start, int p1Type, int p2Type, int p3Type)
{
    return {version,
            raid,
            system,
            swap,
            gap,
            {{p1Start, system, p1Type}, {p1Start + system, swap, p2Type}, {kAll, kAll, p3Type}},
            builtin};
}

}  // namespace

// Partition 2 follows partition 1 directly in every row.
const PARTITION_LAYOUT gPartitionLayouts[PARTITION_LAYOUT_COUNT] = {
    Row(1, 0, 0, 273042, 787185, 273042, 63, 0x83, 0x82, 0x83),
    Row(2, 0, 0, 4980087, 1044225, 257040, 63, 0x83, 0x82, 0x83),
    Row(3, 0, 0, 530082, 787185, 16002, 63, 0x83, 0x82, 0x83),
    Row(5, 0, 0, 722862, 594405, 16002, 63, 0x83, 0x82, 0x83),
    Row(6, 0, 0, 4980087, 4192965, 257040, 63, 0x83, 0x82, 0x83),
    Row(7, 0, 0, 4980480, 4194304, 262144, 256, 0x83, 0x82, 0x83),
    Row(1, 1, 0, 1574307, 787185, 273105, 63, 0xfd, 0xfd, 0xfd),
    Row(2, 1, 0, 4980087, 1044225, 257040, 63, 0xfd, 0xfd, 0xfd),
    Row(6, 1, 0, 4980087, 4192965, 257040, 63, 0xfd, 0xfd, 0xfd),
    Row(7, 1, 0, 4980480, 4194304, 262144, 256, 0xfd, 0xfd, 0xfd),
    Row(7, 0, 1, 2097152, 3145728, 262144, 256, 0x83, 0x82, 0x83),
};

// The figures are the sum of first start, system, swap and gap: version 2 gives 63 + 4980087 +
// 1044225 + 257040 = 6281415. Version 1 follows its RAID row. A change to those rows has to be
// carried over here.
uint64_t TERVPartitionDataAreaStart(int version)
{
    switch (version) {
    case 1:
        return 2634660;
    case 2:
        return 6281415;
    case 6:
        return 9430155;
    default:
        return 0x900000;
    }
}

int TERVPartitionLayoutIndexGet(int version, int raidFlag)
{
    int builtin = TLIBCConfDefaultKeyIsYes("support_buildin_storage");
    // Version 0 stands for an unset version and selects 7.
    if (version == 0) version = 7;
    for (int i = 0; i < PARTITION_LAYOUT_COUNT; ++i) {
        const PARTITION_LAYOUT &row = gPartitionLayouts[i];
        if (row.version == version && row.raidFlag == raidFlag && row.builtinStorage == builtin) return i;
    }
    // Callers must test for -1 before indexing the table.
    return -1;
}
