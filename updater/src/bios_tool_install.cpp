// The maker's board: its firmware flashes a staged image at the next boot.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "tlibc_err.h"
#include "tlibc_str.h"
#include "updt_bios.h"
#include "updt_boot_lock.h"
#include "updt_shell_status.h"
#include "update_file.h"

namespace {

constexpr const char *kProductNameFile = "/sys/class/dmi/id/product_name";
constexpr const char *kProductName = "Verezaz";
constexpr const char *kStageDir = "BIOS_Update";
constexpr const char *kPortDevice = "/dev/port";

// The second CMOS bank: index port, data port, and the flag that asks the
// firmware to run the staged flasher.
constexpr off_t kCmosIndexPort = 0x72;
constexpr off_t kCmosDataPort = 0x73;
constexpr unsigned char kCmosFlagIndex = 0x60;
constexpr unsigned char kCmosFlagValue = 0x01;

void WritePort(int fd, off_t port, unsigned char value)
{
    // Nothing reads the flag back here; the next boot does.
    (void)!pwrite(fd, &value, 1, port);
}

}  // namespace

int UPDTIsProductModel()
{
    FILE *fp = fopen(kProductNameFile, "re");
    if (fp == nullptr) {
        syslog(LOG_ERR, "%s:%d File not exist: %s", TLIBC_SRC_FILE, __LINE__, kProductNameFile);
        return 0;
    }
    char name[15] = "";
    bool read = fgets(name, sizeof name, fp) != nullptr;
    fclose(fp);
    if (!read) return 0;
    TLIBCStrTrimSpace(name, nullptr);
    return strcmp(name, kProductName) == 0 ? 1 : 0;
}

int UPDTBiosToolInstall()
{
    if (TERVBootPartitionUnlock() != 0) {
        syslog(LOG_ERR, "%s:%d Failed to mount boot partition", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    const std::string stageDir = std::string(UPDT_BOOT_MOUNT) + "/" + kStageDir;
    UPDTToolStatus("/bin/mkdir -p %s", {stageDir});

    struct Staged {
        const char *file;
        const char *failure;
    };
    // A failed copy does not stop the others: the flag is set all the same.
    const Staged staged[] = {
        {"bios.ROM", "%s:%d Failed to move bios rom, Err[%d]"},
        {"isflashx64.efi", "%s:%d Failed to move bios flash tool, Err[%d]"},
        {"platform.ini", "%s:%d Failed to move bios flash tool config, Err[%d]"},
    };
    for (const Staged &s : staged) {
        // Only the update's regular file is staged; anything else at the
        // name is missing, as it is for cp (status 1).
        int status = updt::IsUpdateFile(s.file) ? UPDTToolStatus("/bin/cp -af %s %s", {s.file, stageDir}) : 1;
        if (status != 0) syslog(LOG_ERR, s.failure, TLIBC_SRC_FILE, __LINE__, status);
    }
    TERVBootPartitionLock();

    // Only root may touch I/O ports: a node made here is not left open to all.
    if (mknod(kPortDevice, S_IFCHR | 0600, makedev(1, 4)) != 0 && errno != EEXIST) {
        syslog(LOG_ERR, "%s:%d fail to mknod /dev/port, errno=%d", TLIBC_SRC_FILE, __LINE__, errno);
        return -1;
    }
    int fd = open(kPortDevice, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        perror("/dev/port open error");
        return -1;
    }
    WritePort(fd, kCmosIndexPort, kCmosFlagIndex);
    WritePort(fd, kCmosDataPort, kCmosFlagValue);
    close(fd);
    return 1;
}
