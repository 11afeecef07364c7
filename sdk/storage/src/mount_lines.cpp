// What the external-disk code reads of the mount table, a mounted volume's sizes and the disk itself.
#include <errno.h>
#include <sys/statfs.h>
#include <syslog.h>

#include <cstdio>
#include <cstdlib>

#include "terv_disk_info.h"
#include "terv_mount_lines.h"
#include "tlibc_conf.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"

namespace terv_storage {

namespace {

// Splits the lines of the mount table at blanks and answers questions from them: which mount
// belongs to a disk, and which partition of it a device is. ReadMountLines supplies the rows, and
// FirstMountOfDisk runs them through PartitionOfDisk until one fits. The remaining helpers stand
// alone and give the type name to show, whether the disk still responds, and a mounted volume's
// sizes in MiB.
std::vector<std::string> Fields(const char *line)
{
    std::vector<std::string> fields;
    const std::string text(line);
    size_t at = 0;
    while ((at = text.find_first_not_of(" \t\n", at)) != std::string::npos) {
        const size_t end = text.find_first_of(" \t\n", at);
        fields.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end;
    }
    return fields;
}

}  // namespace

bool ReadMountLines(std::vector<MountLine> *pLines)
{
    tlibc::File fp(fopen("/proc/mounts", "r"));
    if (!fp) {
        syslog(LOG_ERR, "%s:%d Failed to open %s. (errno = %d)", TLIBC_SRC_FILE, __LINE__, "/proc/mounts", errno);
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return false;
    }
    // getline allocates and grows this one buffer across calls, so it is freed once, after the
    // loop.
    char *raw = nullptr;
    size_t cap = 0;
    while (getline(&raw, &cap, fp.get()) >= 0) {
        std::vector<std::string> f = Fields(raw);
        if (f.size() != 6 || f[2] == "aufs") continue;
        pLines->push_back({f[0], f[1], f[2], f[3]});
    }
    free(raw);
    // getline returns -1 at the end of the file and on an error alike; ferror tells them apart.
    // Rows read before an error stay in *pLines.
    return !ferror(fp.get());
}

// Returns the partition number, -1 for the whole disk and -2 for no match. With disk "sda" and sas
// false, "/dev/sda3" gives 3, "/dev/sda" gives -1, and "/dev/sdaa1" gives -2 because "a1" is not
// all digits. With sas true a 'p' must stand before the digits.
int PartitionOfDisk(const std::string &device, const std::string &disk, bool sas)
{
    const std::string dev = "/dev/" + disk;
    const size_t found = device.find(dev);
    if (found == std::string::npos) return -2;
    size_t at = found + dev.size();
    if (at == device.size()) return -1;
    if (sas && device[at++] != 'p') return -2;
    if (at == device.size() || device.find_first_not_of("0123456789", at) != std::string::npos) return -2;
    return atoi(device.c_str() + at);
}

int FirstMountOfDisk(const char *szDisk, MountLine *pLine)
{
    std::vector<MountLine> lines;
    if (!ReadMountLines(&lines)) return -1;
    const bool sas = TLIBCConfSupportSAS() == 1;
    for (const MountLine &line : lines) {
        // A result of -1 counts too, so a file system directly on the unpartitioned disk is found.
        if (PartitionOfDisk(line.device, szDisk, sas) != -2) {
            *pLine = line;
            return 1;
        }
    }
    return 0;
}

const char *ShownFsType(const std::string &type)
{
    // The result may point into type, so it is valid only as long as that string lives unchanged.
    return type == "fuseblk" ? "ntfs" : type.c_str();
}

bool DiskAnswers(const char *szDisk)
{
    uint64_t sizeMiB = 0;
    unsigned char sector[512];
    return TERVDiskUSBGetInfo(szDisk, &sizeMiB) == 0 && TERVReadOneSectorFromDev(szDisk, 0, sector) == 0;
}

bool SizesMiB(const char *szMountPoint, uint64_t *pTotalMB, uint64_t *pUsedMB)
{
    constexpr uint64_t kMiB = 1048576;
    struct statfs fs {};
    if (statfs(szMountPoint, &fs) != 0) return false;
    // Both figures round up to whole MiB: 257 blocks of 4096 bytes make 2. Used is the total less
    // f_bavail, so blocks reserved for root count as used.
    const uint64_t block = static_cast<uint64_t>(fs.f_bsize);
    *pTotalMB = (block * fs.f_blocks + kMiB - 1) / kMiB;
    *pUsedMB = *pTotalMB - (block * fs.f_bavail + kMiB - 1) / kMiB;
    return true;
}

}  // namespace terv_storage
