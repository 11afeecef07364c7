// What the external-disk code reads of the kernel's mount table, of a
// mounted volume and of the disk itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace terv_storage {

struct MountLine {
    std::string device, mountPoint, type, options;
};

// The lines of "/proc/mounts" with exactly six fields, union mounts left
// out, in table order. False when the table cannot be read (logged, 0x0900).
bool ReadMountLines(std::vector<MountLine> *pLines);

// Whether a mount's device is the disk or one of its partitions: the text
// after "/dev/<disk>" is empty, or the number (sdq1), on SAS models "p"
// and the number (sas1p1). -1 for the whole disk, the partition number, or
// -2 for the device of another disk (sdqa1 is not sdq's, nor sas12 sas1's).
int PartitionOfDisk(const std::string &device, const std::string &disk, bool sas);

// The first mount of the disk or one of its partitions: 1 and the line, 0
// when there is none, -1 when the table cannot be read.
int FirstMountOfDisk(const char *szDisk, MountLine *pLine);

// The type as users see it: "fuseblk" is shown as "ntfs".
const char *ShownFsType(const std::string &type);

// Whether the disk answers: its size and its first sector can be read.
bool DiskAnswers(const char *szDisk);

// Size and used space of the mounted file system in MiB, each rounded up as
// the volume records keep them. False when statfs fails.
bool SizesMiB(const char *szMountPoint, uint64_t *pTotalMB, uint64_t *pUsedMB);

}  // namespace terv_storage
