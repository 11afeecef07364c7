// Partitions of the data disks, read through the platform's sfdisk.
#pragma once

#include <cstdint>

// Size in 512-byte sectors of partition `partNo` of the disk ("sda" or
// "/dev/sda"), with its first sector and MBR type stored; all ones on any
// failure (the outputs are then left alone).
uint64_t RCPartitionConfigs(int partNo, const char *szDisk, uint64_t *pStart, int *pType);
