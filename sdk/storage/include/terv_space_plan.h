// The plan of data partitions for a space's disks: one node per partition
// number with its size and the disks that carry it.
#pragma once

#include <cstdint>

struct TLIB_SZLIST;

struct SPACE_PARTITION_LIST {
    int partNo;             // 3 primary, 5 and up logical, -1 a whole disk
    uint64_t ullSize;       // sectors
    TLIB_SZLIST *pDisks;    // disk names
    SPACE_PARTITION_LIST *pNext;
};
