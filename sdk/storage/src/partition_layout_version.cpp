// The partition layout version of the system, found on its disks, or on the disks of a list.
#include <syslog.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "terv_disk_path.h"
#include "terv_disk_port.h"
#include "terv_partition.h"
#include "terv_raid_ops.h"
#include "tlibc_conf.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"
#include "tlibc_szlist.h"

namespace {

// The version of the first member disk of the system array that carries a
// known layout; 0 when none does.
int MemberVersion(const tlibc::Glob &members)
{
    for (size_t i = 0; i < members.count(); ++i) {
        const char *dash = strrchr(members[i], '-');
        char disk[128];
        if (dash == nullptr || TERVDiskPartitionNumRemove(dash + 1, disk, sizeof disk) != 0) continue;
        int version = 0;
        if (TERVPartitionCheckLayout(disk, 1, &version) == 1 && version != 0) return version;
    }
    return 0;
}

// The version of the first internal disk with a known layout; on RAID
// models only a disk that serves an array counts.
int InternalDiskVersion()
{
    char names[1024] = "";
    if (TERVExternalDiskPortEnumSimple(DISK_PORT_INTERNAL, names, sizeof names) != 0) return 0;
    int raid = TLIBCConfSupportRaid();
    std::istringstream words(names);
    for (std::string name; words >> name;) {
        char path[64];
        int n = snprintf(path, sizeof path, "/dev/%s", name.c_str());
        if (n < 0 || static_cast<size_t>(n) >= sizeof path) continue;
        int version = 0;
        if (TERVPartitionCheckLayout(path, raid, &version) != 1) continue;
        if (raid && TERVRaidDiskIsUsedByRaid(path, nullptr) != 1) continue;
        if (version != 0) return version;
    }
    return 0;
}

}  // namespace

int TERVPartitionLayoutVersionGet(int *pVersion)
{
    if (pVersion == nullptr) return -1;
    tlibc::Glob members("/sys/block/md0/md/dev-*", 0);
    if (!members.ok()) return -1;
    int version = members.count() > 0 ? MemberVersion(members) : InternalDiskVersion();
    *pVersion = version != 0 ? version : 7;
    return 0;
}

int TERVPartitionLayoutGetByDisk(const TLIB_SZLIST *pDiskList, int *pVersion)
{
    if (pDiskList == nullptr || pDiskList->nItem <= 0 || pVersion == nullptr) {
        syslog(LOG_ERR, "%s:%d BAD PARAMETERS", TLIBC_SRC_FILE, __LINE__);
        TLIBCErrSet(TLIBC_ERR_BAD_PARAMETER, TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    int raid = TLIBCConfSupportRaid();
    int last = 0;
    for (int i = 0; i < pDiskList->nItem; ++i) {
        const char *disk = TLIBCSzListGet(pDiskList, i);
        int version = 0;
        if (TERVPartitionCheckLayout(disk, raid, &version) != 1) {
            syslog(LOG_ERR, "%s:%d Partition layout is not recognized on disk '%s'", TLIBC_SRC_FILE, __LINE__,
                   disk);
            return -1;
        }
        if (i > 0 && version != last) {
            syslog(LOG_ERR,
                   "%s:%d Partition layout is not the same of disk '%s' (layout version: %d), last version layout "
                   "is '%d'",
                   TLIBC_SRC_FILE, __LINE__, disk, version, last);
            return -1;
        }
        last = version;
    }
    *pVersion = last;
    return 0;
}
