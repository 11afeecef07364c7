// The requests on an array's descriptor, and the component size.
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "terv_md_io.h"
#include "terv_raid.h"
#include "tlibc_check.h"
#include "tlibc_raii.h"

namespace {

// The failure of a request: ENODEV (no running array) is expected and quiet.
int RequestFailed(const char *what, int fd, int line)
{
    // Saved first, because the calls below may change errno.
    int saved = errno;
    if (saved == ENODEV) {
        // Callers such as TERVRaidInfoGet and TERVRaidIsDetected test for exactly this code to
        // tell a stopped array from an error.
        TLIBCErrSet(TLIBC_ERR_NOT_EXIST, TLIBC_SRC_FILE, line);
        return -1;
    }
    syslog(LOG_DEBUG, "%s:%d Failed to ioctl %s on fd %d, errno=%d", TLIBC_SRC_FILE, line, what, fd, saved);
    TLIBCErrSet(TLIBC_ERR_FAILED, TLIBC_SRC_FILE, line);
    return -1;
}

// The block major of partitionable md devices from "/proc/devices", -1 when
// it names none.
int ReadMdpMajor()
{
    // The file lists character devices first and block devices after a "Block devices:" heading,
    // one "major name" pair to a line. Only the second part counts, so the scan waits for the
    // heading.
    tlibc::File fp(fopen("/proc/devices", "re"));
    if (!fp) return -1;
    int major = -1;
    bool inBlock = false;
    std::string prev;
    std::string word;
    // Words separated by white space; "#" comments to the end of the line.
    auto take = [&](const std::string &w) {
        if (!inBlock) {
            if (prev == "Block" && w == "devices:") inBlock = true;
        } else if (w == "mdp" && major < 0) {
            // The number stands before the name: for "254 mdp", prev is "254" when "mdp" arrives.
            // It must parse to its end to be accepted, and the first accepted entry wins.
            char *end = nullptr;
            long v = strtol(prev.c_str(), &end, 10);
            if (!prev.empty() && *end == '\0') major = static_cast<int>(v);
        }
        prev = w;
    };
    int c;
    bool comment = false;
    while ((c = fgetc(fp.get())) != EOF) {
        if (comment) {
            if (c == '\n') comment = false;
            continue;
        }
        if (c == '#') {
            // A "#" also ends the word in progress, so that word is taken before the rest of the
            // line is dropped.
            if (!word.empty()) take(word);
            word.clear();
            comment = true;
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            if (!word.empty()) take(word);
            word.clear();
        } else {
            word += static_cast<char>(c);
        }
    }
    // Takes the last word when the file doesn't end in white space.
    if (!word.empty()) take(word);
    return major;
}

}  // namespace

int TERVRaidIoctlInfo(int fd, RAID_KERNEL_ARRAY_INFO *pInfo)
{
    if (pInfo == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    if (terv_storage::md_io::ArrayInfo(fd, pInfo) != 0) return RequestFailed("GET_ARRAY_INFO", fd, __LINE__);
    return 0;
}

int TERVRaidIoctlSize(int fd, uint64_t *pSize)
{
    if (pSize == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    uint64_t bytes = 0;
    if (terv_storage::md_io::ByteSize(fd, &bytes) != 0) return RequestFailed("BLKGETSIZE64", fd, __LINE__);
    *pSize = bytes;
    return 0;
}

// Translates the raw state into a RAID_STATUS_ value. An unknown number is an error and leaves
// *pStatus as it was. TERVRaidInfoGet uses this for RAID 10 only.
int TERVRaidIoctlStatus(int fd, int *pStatus)
{
    if (pStatus == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    int raw = 0;
    if (terv_storage::md_io::RaidStatus(fd, &raw) != 0) return RequestFailed("RAID status", fd, __LINE__);
    switch (raw) {
    case 0: *pStatus = RAID_STATUS_NORMAL; return 0;
    case 1: *pStatus = RAID_STATUS_DEGRADED; return 0;
    case 2: *pStatus = RAID_STATUS_CRASHED; return 0;
    default:
        syslog(LOG_DEBUG, "%s:%d unknown raid status, status=%d", TLIBC_SRC_FILE, __LINE__, raw);
        TLIBC_ERR_SET(TLIBC_ERR_FAILED);
        return -1;
    }
}

// Reports how far a running sync has come, through a kind that TERVRaidListSearch and
// TERVRaidRebuildProgressCalculate rely on: 0 for none, 1 for under way, 2 for active with nothing
// done yet.
int TERVRaidRebuildStatusGet(int fd, RAID_REBUILD_STATUS *pStatus)
{
    if (pStatus == nullptr || fd < 0) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    terv_storage::md_io::SyncStatus sync{};
    if (terv_storage::md_io::Sync(fd, &sync) != 0) return RequestFailed("sync status", fd, __LINE__);
    if (sync.active == 0) {
        *pStatus = RAID_REBUILD_STATUS{0, 0, 0};
        return 0;
    }
    pStatus->ullDone = sync.done;
    pStatus->ullTotal = sync.total;
    // With 0 of 1000 done the kind is 2; with 1 of 1000 it is 1.
    pStatus->kind = sync.done != 0 ? 1 : 2;
    return 0;
}

// Returns the member size in 512-byte sectors, or 0 on any failure; the error code isn't set, so
// callers have only the 0 to go by.
uint64_t TERVRaidComponentSizeGet(int fd)
{
    dev_t rdev = 0;
    if (terv_storage::md_io::DeviceNumber(fd, &rdev) != 0) return 0;

    static int mdpMajor = -2;  // looked up once per process
    // -2 means not looked up yet, while -1 means there is no such major. Both results are kept, so
    // a major registered later in the life of the process isn't noticed.
    if (mdpMajor == -2) mdpMajor = ReadMdpMajor();

    char path[128];
    if (mdpMajor >= 0 && static_cast<int>(major(rdev)) == mdpMajor) {
        // Partitionable arrays own 64 minors each, so the array number is the minor shifted right
        // by 6: minor 128 belongs to md_d2. Plain arrays use the minor itself.
        snprintf(path, sizeof path, "/sys/block/md_d%u/md/component_size", minor(rdev) >> 6);
    } else {
        snprintf(path, sizeof path, "/sys/block/md%u/md/component_size", minor(rdev));
    }
    tlibc::Fd file(open(path, O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return 0;
    char buf[50];
    ssize_t n = read(file.get(), buf, sizeof buf);
    // A full buffer means a text longer than any size.
    if (n <= 0 || n == static_cast<ssize_t>(sizeof buf)) return 0;
    // Fits because a read that filled the buffer was rejected above, so n is at most 49.
    buf[n] = '\0';
    // sysfs gives KiB, and doubling makes sectors: "1048576" returns 2097152.
    return strtoull(buf, nullptr, 10) * 2;
}
