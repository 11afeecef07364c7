// The snapshot-origin device of a volume through dmsetup: made, resized, destroyed and found.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <syslog.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tlibc_proc_line.h"
#include "terv_snapshot_origin.h"
#include "terv_space.h"
#include "tlibc_err.h"
#include "tlibc_fixed_path.h"
#include "tlibc_raii.h"
#include "tlibc_proc.h"

using tlibc::ToolResult;
using tlibc::ToolRun;

namespace {

// "vol<N>-origin" of "/volume<N>" (N above 0); false for any other path.
bool OriginName(const char *reference, std::string *name)
{
    if (reference == nullptr || strncmp(reference, "/volume", 7) != 0) return false;
    const char *digits = reference + 7;
    // strtol would accept leading blanks and a sign, so "/volume 1" and "/volume+1" have to be
    // refused here.
    if (!isdigit(static_cast<unsigned char>(*digits))) return false;
    char *end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    long n = strtol(digits, &end, 10);
    // The end check refuses "/volume1/share", and the range keeps N between 1 and 2147483647.
    if (errno != 0 || *end != '\0' || n <= 0 || n > 0x7FFFFFFF) return false;
    *name = "vol" + std::to_string(n) + "-origin";
    return true;
}

std::string OriginDevice(const std::string &name) { return "/dev/mapper/" + name; }

// Builds a device-mapper table row: start, length, target, argument. 2048 sectors of /dev/md2 give
// "0 2048 snapshot-origin /dev/md2", one row that maps the whole device.
std::string TableLine(long long sectors, const char *device)
{
    return "0 " + std::to_string(sectors) + " snapshot-origin " + device;
}

// The line as the system's shell would have run it, for the log.
std::string PipedLine(const std::string &table, const ToolResult &run)
{
    return "echo " + table + " | " + run.line;
}

}  // namespace

// The size in 512-byte sectors, the unit of device-mapper tables. 0 stands for every failure, from
// a null path to an ioctl that is refused.
long long TERVSpaceSnapshotOriginDevSizeGet(const char *szDevice)
{
    if (szDevice == nullptr) return 0;
    tlibc::Fd fd(open(szDevice, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return 0;
    uint64_t bytes = 0;
    // This call counts bytes: 1 GiB is 1073741824 / 512 = 2097152 sectors.
    if (ioctl(fd.get(), BLKGETSIZE64, &bytes) == 0 && bytes / 512 != 0) return static_cast<long long>(bytes / 512);
    unsigned long sectors = 0;
    // This older call already counts 512-byte sectors, so nothing is divided. It comes second
    // because an unsigned long of 32 bits cannot express 2 TiB or more.
    if (ioctl(fd.get(), BLKGETSIZE, &sectors) == 0) return static_cast<long long>(sectors);
    return 0;
}

// On success szOut holds the /dev/mapper path of the new device; on failure it is left untouched.
int TERVSpaceSnapshotOriginCreate(const char *szDevice, const char *szReferencePath, char *szOut, int size)
{
    std::string name;
    if (szDevice == nullptr || szOut == nullptr || size <= 0 || !OriginName(szReferencePath, &name)) return -1;
    const std::string table = TableLine(TERVSpaceSnapshotOriginDevSizeGet(szDevice), szDevice);
    // dmsetup gets the table on its standard input, which it reads when no table is given on the
    // command line.
    ToolResult run = ToolRun("dmsetup create %s 2>&1 > %s", {name, "/dev/null"}, table + "\n");
    if (run.Failed()) {
        syslog(LOG_ERR, "%s:%d Creating snapshot-origin of [%s] is failed\n", TLIBC_SRC_FILE, __LINE__,
               PipedLine(table, run).c_str());
        return -1;
    }
    snprintf(szOut, size, "%s", OriginDevice(name).c_str());
    return 0;
}

// A recorded origin path means the device is already there, so a repeated call returns 0 without
// comparing szDevice. Otherwise the create writes the path straight into the space record.
int TERVSpaceSnapshotOriginSet(SPACE_INFO *pSpace, const char *szDevice)
{
    if (pSpace == nullptr || szDevice == nullptr) return -1;
    if (pSpace->szOriginDevPath[0] != '\0') return 0;
    return TERVSpaceSnapshotOriginCreate(szDevice, pSpace->szReferencePath, pSpace->szOriginDevPath,
                                         sizeof(pSpace->szOriginDevPath));
}

// A space without a recorded origin has nothing to resize and succeeds. The new length is read
// from szDevice, which must therefore have its final size already.
int TERVSpaceSnapshotOriginResize(SPACE_INFO *pSpace, const char *szDevice)
{
    if (pSpace == nullptr || szDevice == nullptr) return -1;
    if (pSpace->szOriginDevPath[0] == '\0') return 0;
    std::string name;
    if (!OriginName(pSpace->szReferencePath, &name)) {
        syslog(LOG_ERR, "%s:%d Can't parse Volume %s\n", TLIBC_SRC_FILE, __LINE__, pSpace->szReferencePath);
        return -1;
    }
    const std::string table = TableLine(TERVSpaceSnapshotOriginDevSizeGet(szDevice), szDevice);
    // A reload only stages the new table beside the live one; the suspend and resume that follow
    // swap it in. Run in another order, the old length would stay in force.
    ToolResult run = ToolRun("dmsetup reload %s 2>&1 > %s", {name, "/dev/null"}, table + "\n");
    std::string failed;
    if (run.Failed()) {
        // The table was piped in only for the reload, so only this log line shows it.
        failed = PipedLine(table, run);
    } else if ((run = ToolRun("dmsetup suspend %s  2>&1 > %s", {name, "/dev/null"})).Failed() ||
               (run = ToolRun("dmsetup resume %s  2>&1 > %s", {name, "/dev/null"})).Failed()) {
        // A failed suspend leaves the device as it was: no resume.
        failed = run.line;
    }
    if (failed.empty()) return 0;
    syslog(LOG_ERR, "%s:%d Update size of snapshot-origin of %s fail\n", TLIBC_SRC_FILE, __LINE__, szDevice);
    syslog(LOG_ERR, "%s:%d  in executing: %s\n", TLIBC_SRC_FILE, __LINE__, failed.c_str());
    return -1;
}

int TERVSpaceSnapshotOriginDestroy(const char *szReferencePath, const char *szExpectedDev)
{
    std::string name;
    if (szExpectedDev == nullptr || !OriginName(szReferencePath, &name)) return -1;
    // The name derived from the volume must agree with the recorded device, so that a mismatched
    // record cannot remove another volume's origin: "/volume1" goes only with
    // "/dev/mapper/vol1-origin".
    if (OriginDevice(name) != szExpectedDev) return -1;
    return ToolRun("dmsetup remove %s  2>&1 > %s", {name, "/dev/null"}).Failed() ? -1 : 0;
}

int TERVSpaceSnapshotOriginDelete(SPACE_INFO *pSpace)
{
    if (pSpace == nullptr) return -1;
    if (pSpace->szOriginDevPath[0] == '\0') return 0;
    if (TERVSpaceSnapshotOriginDestroy(pSpace->szReferencePath, pSpace->szOriginDevPath) < 0) {
        syslog(LOG_ERR, "%s:%d Deleting snapshot-origin of %s fail\n", TLIBC_SRC_FILE, __LINE__, pSpace->szPath);
        return -1;
    }
    // Cleared only after the removal worked; a failure keeps the path, so a later call can try
    // again.
    pSpace->szOriginDevPath[0] = '\0';
    return 0;
}

// Records the origin device of each volume in the list that has one. Other entries keep whatever
// path they held, since nothing is cleared here.
int TERVSpaceSnapshotOriginFill(SPACE_INFO *pList)
{
    if (pList == nullptr) return -1;
    for (SPACE_INFO *s = pList; s != nullptr; s = s->pNext) {
        std::string name;
        if (s->spaceType != SPACE_TYPE_VOLUME || !OriginName(s->szReferencePath, &name)) continue;
        const std::string dev = OriginDevice(name);
        struct stat st {};
        // stat follows links, which matters because /dev/mapper entries may be links to the real
        // block node.
        if (stat(dev.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
            snprintf(s->szOriginDevPath, sizeof(s->szOriginDevPath), "%s", dev.c_str());
        }
    }
    return 0;
}

int TERVSpaceSnapshotOriginInit()
{
    // Only root's own marker counts; whatever another user put at the name
    // (his file, a link, a FIFO, a folder) is set aside, never followed.
    if (tlibc::IsOwnFile(SNAPSHOT_ORIGIN_INIT_MARKER)) return 0;
    // A fixed line: a pattern for the shell.
    if (TLIBCProcShellRun("rm -rf /dev/mapper/vol*-origin") == 0) {
        // The marker is made only after a successful removal, so a failed one is tried again on
        // the next call. With no match, rm -f still succeeds and the marker is made as well.
        tlibc::MakeOwnFile(SNAPSHOT_ORIGIN_INIT_MARKER, 0644);
    }
    return 0;
}
