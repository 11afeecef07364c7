// Disk names and their partition numbers. The "supportsas" capability picks
// the scheme: "sd" plus letters with a trailing number (sda3), or "sas" plus
// a disk id with the number after "p" (sas12p3).
#pragma once

// The partition number of the name and its base name (at most size - 1
// bytes) in szBase; 0 when the name has none. -1 for bad arguments (0x0D00,
// also for a size below 2), an empty name, or a separator with no number
// behind it. A "/dev/" prefix stays in the base name.
int TERVDiskPartitionNumGet(const char *szName, char *szBase, int size);

// 0 and the name without its partition number in szDiskPath; -1 for bad
// arguments (0x0D00) or a buffer shorter than the name plus its terminator
// (0x0100).
int TERVDiskPartitionNumRemove(const char *szPartPath, char *szDiskPath, int size);
