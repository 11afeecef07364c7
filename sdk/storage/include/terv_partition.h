// Partitions of the data disks, read through the platform's sfdisk.
#pragma once

#include <cstdint>

// Size in 512-byte sectors of partition `partNo` of the disk ("sda" or
// "/dev/sda"), with its first sector and MBR type stored; all ones on any
// failure (the outputs are then left alone).
uint64_t RCPartitionConfigs(int partNo, const char *szDisk, uint64_t *pStart, int *pType);

// 1 when partitions 1 and 2 of the disk match a layout row of the RAID flag
// and this model, with the row's version stored in *pVersion (optional);
// 0 otherwise.
int TERVPartitionCheckLayout(const char *szDisk, int raid, int *pVersion);
