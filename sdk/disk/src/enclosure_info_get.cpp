// Filling an enclosure record from its expander's phys over SMP: port states and disks in their bays.
#include <syslog.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "terv_enclosure.h"
#include "tlibc_check.h"
#include "tlibc_raii.h"
#include "tlibc_szlist.h"

namespace {

// Completes an enclosure record whose model id, counts and tables the caller has already set up.
// The expander's own data is read first, because its address is the key for listing the phys. That
// one phy list then serves two passes, the first over phys that lead to other expanders and the
// second over phys that lead to disks. Both passes turn a phy index into a code through the model
// table, and the code picks the slot in the record: 1 to 4 a wide port, 6 to 17 a disk bay, 19 and
// 20 a cache bay.
constexpr const char *kHostAddressPath = "/sys/class/sas_host/host0/device/scsi_host/host0/host_sas_address";
constexpr int kEndDevice = 1;
constexpr int kExpander = 2;

using PhyList = tlibc::Slot<SMP_PHY_INFO, TERVSMPPhyListFree>;

// Codes number the ports from 1, so a caller subtracts 1 to index the port table. The -1 of a
// failed model lookup and the table's 0 entries both fall outside the range, which spares the
// caller a separate error check.
bool IsWidePort(int code)
{
    return code >= 1 && code <= 4;
}

// The sysfs name of the expander with the address, left empty when there is
// none; false when the search itself failed.
bool ExpanderByAddress(uint64_t address, std::string &name)
{
    const char *pattern = "/sys/class/sas_device/expander-*/sas_address";
    tlibc::Glob found(pattern, 0);
    if (found.rc != 0) {
        syslog(LOG_ERR, "%s:%d error in glob function error:%d path:%s", TLIBC_SRC_FILE, __LINE__, found.rc, pattern);
        return false;
    }
    name.clear();
    for (size_t i = 0; i < found.count(); ++i) {
        tlibc::File fp(fopen(found[i], "r"));
        unsigned long long value = 0;
        // The conversion also takes a leading 0x. An entry that cannot be opened or parsed is
        // passed over like one with another address, so it does not end the search.
        if (!fp || fscanf(fp.get(), "%llx", &value) != 1 || value != address) continue;
        const char *at = strstr(found[i], "expander");
        if (at == nullptr) {
            syslog(LOG_ERR, "%s:%d szPtr is NULL when trying to strstr to get expander in %s", TLIBC_SRC_FILE,
                   __LINE__, found[i]);
            continue;
        }
        // Cuts the directory name out of the path: /sys/class/sas_device/expander-0:1/sas_address
        // gives expander-0:1, the form TERVEnclosureModelIdGet needs for its own sysfs paths.
        name.assign(at, strcspn(at, "/"));
        return true;
    }
    return true;
}

// Records which expander a wide port leads to and which port code that expander's model gives the
// phy at the far end. If phy 5 of an expansion enclosure is cabled to phy 9 of the internal one,
// code 2 here selects ports[1] and its remoteCode becomes 1. Phys that cannot be resolved are
// skipped; only a null list returns -1.
int PortStatusGet(ENCLOSURE_INFO *info, const SMP_PHY_INFO *phys, uint64_t host)
{
    if (phys == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    for (const SMP_PHY_INFO *phy = phys; phy != nullptr; phy = phy->next) {
        if (phy->deviceType != kExpander || phy->sasAddress == 0) continue;
        int local = TERVEnclosureModelInfoIntGet(info->modelId, phy->phyIdx);
        // Codes run up to 4 but the internal model has two ports, so the portCount test keeps
        // local - 1 inside the port table.
        if (!IsWidePort(local) || local > info->portCount) continue;
        std::string remote;
        if (!ExpanderByAddress(phy->sasAddress, remote) || remote.empty()) continue;
        int remoteModel = TERVEnclosureModelIdGet(remote.c_str());
        if (remoteModel == TERV_ENC_MODEL_NONE) continue;
        int remoteCode = TERVEnclosureModelInfoIntGet(remoteModel, phy->attachedPhy);
        if (!IsWidePort(remoteCode) || phy->sasAddress == host) continue;
        ENCLOSURE_PORT &port = info->ports[local - 1];
        // Four phys share each port code in the model table, so a port can be met several times.
        // The first address recorded stays, and a phy of the same port that leads to a different
        // expander is logged and ignored.
        if (port.sasAddress != 0 && port.sasAddress != phy->sasAddress) {
            syslog(LOG_ERR, "%s:%d bind-4 linkage is illegal.[0x%04X]", TLIBC_SRC_FILE, __LINE__, TLIBCErrGet());
            continue;
        }
        port.sasAddress = phy->sasAddress;
        port.remoteCode = remoteCode;
    }
    return 0;
}

// The disk id in a disk name: the first number other than 0 read from any
// position (sas12 gives 12), or 0.
int DiskIdOf(const char *name)
{
    for (const char *p = name; *p != '\0'; ++p) {
        if (!isdigit(static_cast<unsigned char>(*p))) continue;
        long id = strtol(p, nullptr, 10);
        if (id > 0 && id <= 0x7fffffff) return static_cast<int>(id);
    }
    return 0;
}

// Puts the id into bay idx of the disk or cache table ("disk", "cache").
void PutInBay(const ENCLOSURE_INFO *info, int *ids, int count, const char *table, int idx, int diskId)
{
    // Callers pass the code minus the first code of its range, so idx is never negative and just
    // the upper end needs a test.
    if (idx < count && ids != nullptr) {
        ids[idx] = diskId;
        return;
    }
    syslog(LOG_ERR,
           "%s:%d diskIdx:%d of diskId:%d exceeds %sMax:%d in enclosure %llx, please check enclosure hw spec, "
           "model:%s",
           TLIBC_SRC_FILE, __LINE__, idx, diskId, table, count, static_cast<unsigned long long>(info->sasAddress),
           info->expander.model);
}

// Finds the phy whose attached end device has the disk's address and turns that phy's code into a
// bay. On the internal model phy 20 has code 9, so the disk goes to diskIds[3], while phy 19 has
// code 19 and fills cacheIds[0]. The search ends at the first matching phy even when its code
// names no bay.
void PlaceDisk(ENCLOSURE_INFO *info, const SMP_PHY_INFO *phys, uint64_t diskAddress, int diskId)
{
    for (const SMP_PHY_INFO *phy = phys; phy != nullptr; phy = phy->next) {
        if (phy->deviceType != kEndDevice || phy->sasAddress != diskAddress) continue;
        int code = TERVEnclosureModelInfoIntGet(info->modelId, phy->phyIdx);
        if (code >= 6 && code <= 17) {
            PutInBay(info, info->diskIds, info->diskCount, "disk", code - 6, diskId);
        } else if (code == 19 || code == 20) {
            PutInBay(info, info->cacheIds, info->cacheCount, "cache", code - 19, diskId);
        }
        return;
    }
}

int DiskStatusGet(ENCLOSURE_INFO *info, const char *expander, const SMP_PHY_INFO *phys)
{
    char pattern[512];
    snprintf(pattern, sizeof pattern, "%s/%s/device/port-*/end_device-*/target*/*/block:*",
             "/sys/class/sas_expander/", expander);
    tlibc::Glob found(pattern, 0);
    if (!found.ok()) {
        syslog(LOG_ERR, "%s:%d error in glob function error:%d path:%s", TLIBC_SRC_FILE, __LINE__, found.rc, pattern);
        return -1;
    }
    for (size_t i = 0; i < found.count(); ++i) {
        const char *path = found[i];
        tlibc::SzList pieces(TLIBCSzListAlloc(512));
        if (pieces.p == nullptr || TLIBCStrSep(path, ":", &pieces.p) < 1) {
            syslog(LOG_ERR, "%s:%d TLIBCStrSep() failed. DiskPath:%s [0x%04X]", TLIBC_SRC_FILE, __LINE__, path,
                   TLIBCErrGet());
            continue;
        }
        // The target and device directories contain colons and digits too, so only the last piece
        // may be scanned: a path ending in target0:0:5/0:0:5:0/block:sas12 leaves sas12 and gives
        // 12.
        int diskId = DiskIdOf(TLIBCSzListGet(pieces.p, pieces.p->nItem - 1));
        if (diskId == 0) continue;
        char addressPath[600];
        snprintf(addressPath, sizeof addressPath, "%s/device/sas_address", path);
        uint64_t address = 0;
        if (TERVEnclosureSASAddressGet(addressPath, &address) != 0) {
            syslog(LOG_ERR, "%s:%d TERVEnclosureSASAddressGet() failed. DiskAddressPath:%s [0x%04X]", TLIBC_SRC_FILE,
                   __LINE__, addressPath, TLIBCErrGet());
            continue;
        }
        PlaceDisk(info, phys, address, diskId);
    }
    return 0;
}

}  // namespace

// Fields are written as each step succeeds, so a return of -1 can leave the record partly filled;
// TERVEnclosureListEnum frees the record in that case.
int TERVEnclosureInfoGet(const char *szExpander, ENCLOSURE_INFO *pInfo)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != szExpander) || !TLIBC_ARG_CHECK(((void *)0) != pInfo)) return -1;
    if (TERVEnclosureExpanderInfoGet(szExpander, &pInfo->expander) != 0) {
        syslog(LOG_ERR, "%s:%d TERVEnclosureExpanderInfoGet() failed. Expander:%s [0x%04X]", TLIBC_SRC_FILE,
               __LINE__, szExpander, TLIBCErrGet());
        return -1;
    }
    pInfo->sasAddress = pInfo->expander.sasAddress;
    PhyList phys;
    if (TERVSMPExpanderPhyEnum(pInfo->sasAddress, &phys.p) != 0) {
        syslog(LOG_ERR, "%s:%d TERVSMPExpanderPhyEnum() failed. ExpanderAddress:%llx[0x%04X]", TLIBC_SRC_FILE,
               __LINE__, static_cast<unsigned long long>(pInfo->sasAddress), TLIBCErrGet());
        return -1;
    }
    uint64_t host = 0;
    if (TERVEnclosureSASAddressGet(kHostAddressPath, &host) != 0) {
        syslog(LOG_ERR, "%s:%d TERVEnclosureSASAddressGet() failed. HostAddrPath:%s [0x%04X]", TLIBC_SRC_FILE,
               __LINE__, kHostAddressPath, TLIBCErrGet());
        // PortStatusGet needs the host address to keep it out of the ports. Without it neither
        // pass runs, and the record carries just the expander's data and address.
        return 0;
    }
    if (PortStatusGet(pInfo, phys.p, host) != 0) {
        syslog(LOG_ERR, "%s:%d EnclosurePortStatusGet() failed. [0x%04X]", TLIBC_SRC_FILE, __LINE__, TLIBCErrGet());
        return -1;
    }
    if (DiskStatusGet(pInfo, szExpander, phys.p) != 0) {
        syslog(LOG_ERR, "%s:%d EnclosureDiskStatusGet() failed. [0x%04X]", TLIBC_SRC_FILE, __LINE__, TLIBCErrGet());
        return -1;
    }
    snprintf(pInfo->model, sizeof pInfo->model, "%s", pInfo->expander.model);
    return 0;
}
