// Where a SAS disk sits: through the enclosure list, the kernel's SAS topology or the snapshot.
#include <glob.h>
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "enclosure_model.h"
#include "terv_disk_path.h"
#include "terv_disk_port.h"
#include "terv_enclosure.h"
#include "tlibc_conf.h"
#include "tlibc_err.h"
#include "tlibc_file_key_value.h"
#include "tlibc_raii.h"

namespace {

// Kept for the process; read again while it is 0.
int gUsbPorts = 0;

// If the key cannot be read the count stays 0, and TERVDiskSASPathParse then reports "usb1" and
// higher as DISK_PORT_NONE.
void LoadUsbPorts()
{
    if (gUsbPorts != 0) return;
    char value[32];
    if (TLIBCFileGetKeyValue(TLIBC_INFO_DEFAULTS_FILE, "usbportnum", value, sizeof(value), 0) <= 0) {
        syslog(LOG_ERR, "%s:%d Get %s key from %s Error", TLIBC_SRC_FILE, __LINE__, "usbportnum",
               TLIBC_INFO_DEFAULTS_FILE);
        return;
    }
    gUsbPorts = atoi(value);
}

// The path component that begins with prefix, up to its next "/".
bool Component(const char *path, const char *prefix, char *out, size_t size)
{
    // The dash in the prefix matters: in "/sys/class/sas_expander/expander-0:0/..." the search for
    // "expander-" passes over "sas_expander/" and stops at "expander-0:0".
    const char *p = strstr(path, prefix);
    if (p == nullptr) return false;
    size_t n = strcspn(p, "/");
    // A component of exactly size characters is refused too, as the terminator needs a place.
    if (n >= size) return false;
    memcpy(out, p, n);
    out[n] = '\0';
    return true;
}

// Through the live enclosure list, with the enclosure id from the mapping.
int ByEnclosureList(const char *base, const char *name, int diskId, int *pIdx, int *pEncId, DISK_PORT_TYPE *pType)
{
    ENCLOSURE_LIST *list = nullptr;
    if (TERVEnclosureListCacheGet(&list) < 0 || list == nullptr) {
        syslog(LOG_ERR, "%s:%d failed to get enclosure lists", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    // Stays -1 unless the disk's number is found, so the failing branches still run down to the
    // release of the list.
    int rc = -1;
    ENCLOSURE_INFO *enc = nullptr;
    if (TERVEnclosureListFindByDiskId(list, &enc, diskId) < 0 || enc == nullptr) {
        syslog(LOG_ERR, "%s:%d failed to get enclosure info by disk id, %s", TLIBC_SRC_FILE, __LINE__, name);
    } else if (TERVEnclosureDiskNumberGet(enc, diskId, pIdx, pType) < 0) {
        syslog(LOG_ERR, "%s:%d failed to get diskId in enclosure:%llx, disk name:%s", TLIBC_SRC_FILE, __LINE__,
               static_cast<unsigned long long>(enc->sasAddress), name);
    } else {
        *pEncId = 0;
        // A failed id look-up is only logged, because the disk's number and type are already
        // known; the id was preset to 0. TERVDiskSASPathParseBySnapshot treats the same failure as
        // an error.
        if (TERVEnclosureIdGet(enc, pEncId) < 0) {
            syslog(LOG_ERR, "%s:%d failed to get enclosure id:%llx, disk name:%s", TLIBC_SRC_FILE, __LINE__,
                   static_cast<unsigned long long>(enc->sasAddress), name);
        }
        rc = 0;
    }
    (void)base;
    TERVEnclosureCacheListFree(list);
    return rc;
}

// Through the kernel's SAS topology: the expander and phy the disk hangs on.
int ByTopology(const char *base, int *pIdx, DISK_PORT_TYPE *pType)
{
    char pattern[512];
    snprintf(pattern, sizeof(pattern),
             "/sys/class/sas_expander/expander-*/device/phy-*/port/end_device-*/target*/*/block:%s", base);
    tlibc::Glob g(pattern, 0);
    if (g.count() == 0) {
        syslog(LOG_ERR, "%s:%d failed to use glob to find disk path:%s", TLIBC_SRC_FILE, __LINE__, pattern);
        return -1;
    }
    // Only the first match is used; it holds both the expander and the phy names needed below.
    const char *path = g[0];
    char expander[128], phy[128];
    if (!Component(path, "expander-", expander, sizeof(expander))) {
        syslog(LOG_ERR, "%s:%d failed to find expander name in:%s", TLIBC_SRC_FILE, __LINE__, path);
        return -1;
    }
    if (!Component(path, "phy-", phy, sizeof(phy))) {
        syslog(LOG_ERR, "%s:%d failed to find phy name in:%s", TLIBC_SRC_FILE, __LINE__, path);
        return -1;
    }
    char idFile[256];
    // The phy's name is not its number; the number is read from the phy's "phy_identifier" file.
    if (snprintf(idFile, sizeof(idFile), "/sys/class/sas_phy/%s/phy_identifier", phy) >=
        static_cast<int>(sizeof(idFile))) {
        syslog(LOG_ERR, "%s:%d failed to get phy id file:%s", TLIBC_SRC_FILE, __LINE__, phy);
        return -1;
    }
    int phyNo = -1;
    {
        tlibc::File f(fopen(idFile, "r"));
        if (!f || fscanf(f.get(), "%d", &phyNo) != 1) {
            syslog(LOG_ERR, "%s:%d failed to read phy idx from:%s", TLIBC_SRC_FILE, __LINE__, idFile);
            return -1;
        }
    }
    int model = TERVEnclosureModelIdGet(expander);
    // For any other model this succeeds without writing *pIdx or *pType, so the caller sees the
    // values it set beforehand. TERVExternalDiskPortCheck presets DISK_PORT_NOT_FOUND for that
    // reason to hold as its answer.
    if (model != TERV_ENC_MODEL_INTERNAL && model != TERV_ENC_MODEL_EXPANSION) return 0;
    int code = TERVEnclosureModelInfoIntGet(model, phyNo);
    if (model == TERV_ENC_MODEL_INTERNAL && (code == 19 || code == 20)) {
        int bays = TERVEnclosureModelMaxDiskGet(model);
        if (bays < 0) {
            syslog(LOG_ERR, "%s:%d failed to get max disk of model", TLIBC_SRC_FILE, __LINE__);
            return -1;
        }
        // Cache disks are numbered after the bays: with 12 bays, code 19 gives 19 - 18 + 12 = 13
        // and code 20 gives 14.
        if (pIdx != nullptr) *pIdx = code - 18 + bays;
        *pType = DISK_PORT_CACHE;
        return 0;
    }
    // Disk numbers start at 1, which is code 6: 6 - 5 = 1.
    if (pIdx != nullptr) *pIdx = code - 5;
    *pType = model == TERV_ENC_MODEL_INTERNAL ? DISK_PORT_INTERNAL : DISK_PORT_EUNIT;
    return 0;
}

}  // namespace

// Strips "/dev/" and the partition, settles names that do not start with "sas" by their prefix,
// and looks up the rest in the current enclosure state, then in the snapshot. Only pType is
// required; the other outputs may be null. Set *pType before the call, since some successful paths
// do not write it. After a failure the outputs may already be partly written, as *pPartNo is
// stored before the look-up.
int TERVDiskSASPathParse(const char *szName, int *pIdx, int *pEncId, int *pPartNo, DISK_PORT_TYPE *pType)
{
    if (!TLIBCConfSupportSAS()) {
        syslog(LOG_ERR, "%s:%d This model doesn't support SAS, don't waste your time", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    LoadUsbPorts();
    if (szName == nullptr || szName[0] == '\0' || pType == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    char copy[128];
    snprintf(copy, sizeof(copy), "%s", szName);
    const char *name = copy;
    if (const char *dev = strstr(copy, "/dev")) {
        name = dev + 4;
        if (*name != '\0') ++name;
    }
    char base[128];
    int partNo = TERVDiskPartitionNumGet(name, base, sizeof(base));
    if (partNo < 0) return -1;
    if (pPartNo != nullptr) *pPartNo = partNo;

    // No enclosure is involved here, so *pEncId is not written, and *pIdx only for "usb" names.
    // With a port count of 2, "usb2" is DISK_PORT_USB and "usb3" is DISK_PORT_NONE. A name with an
    // unknown prefix still returns 0 and leaves *pType as it came in.
    if (strncmp(base, "sas", 3) != 0) {
        int n = 0;
        if (sscanf(base, "usb%d", &n) == 1) {
            if (pIdx != nullptr) *pIdx = n;
            *pType = n <= gUsbPorts ? DISK_PORT_USB : DISK_PORT_NONE;
        } else if (strncmp(base, "iscsi", 5) == 0) {
            *pType = DISK_PORT_ISCSI;
        } else if (strncmp(base, "tervboot", 8) == 0) {
            *pType = DISK_PORT_BOOT;
        }
        return 0;
    }
    int rc;
    // The topology look-up yields no enclosure id, so a caller that wants one, as SasParse does,
    // goes through the enclosure list; TERVExternalDiskPortCheck passes null and takes the
    // topology.
    if (pEncId != nullptr) {
        int diskId = 0;
        rc = sscanf(base, "sas%d", &diskId) == 1 ? ByEnclosureList(base, name, diskId, pIdx, pEncId, pType) : -1;
    } else {
        rc = ByTopology(base, pIdx, pType);
    }
    if (rc == 0) return 0;
    syslog(LOG_ERR, "%s:%d failed to get disk info from current enclosure status, try snapshot, %s", TLIBC_SRC_FILE,
           __LINE__, name);
    // Both ways end here when they fail. base is passed because the partition has already been
    // removed from it.
    if (TERVDiskSASPathParseBySnapshot(base, pIdx, pEncId, pType) < 0) {
        syslog(LOG_ERR, "%s:%d failed to get disk info from snapshot, %s", TLIBC_SRC_FILE, __LINE__, name);
        return -1;
    }
    return 0;
}

// Does the look-up of ByEnclosureList on the saved list, but accepts a null pEncId. The id is
// fetched before the disk number, so *pEncId may be written even when the call then fails.
int TERVDiskSASPathParseBySnapshot(const char *szName, int *pIdx, int *pEncId, DISK_PORT_TYPE *pType)
{
    int diskId = 0;
    if (szName == nullptr || sscanf(szName, "sas%d", &diskId) != 1) return -1;
    ENCLOSURE_LIST *list = nullptr;
    if (TERVEnclosureListSnapshotGet(&list) < 0 || list == nullptr) {
        syslog(LOG_ERR, "%s:%d failed to get enclosure snap shot list, %s", TLIBC_SRC_FILE, __LINE__, szName);
        return -1;
    }
    int rc = -1;
    ENCLOSURE_INFO *enc = nullptr;
    if (TERVEnclosureListFindByDiskId(list, &enc, diskId) < 0 || enc == nullptr) {
        syslog(LOG_ERR, "%s:%d failed to get enclosure info by disk id from snapshot, %s", TLIBC_SRC_FILE, __LINE__,
               szName);
    } else if (pEncId != nullptr && (*pEncId = 0, TERVEnclosureSnapshotIdGet(enc, pEncId) < 0)) {
        syslog(LOG_ERR, "%s:%d failed to get enclosure id:%llx, disk name:%s", TLIBC_SRC_FILE, __LINE__,
               static_cast<unsigned long long>(enc->sasAddress), szName);
    } else if (TERVEnclosureDiskNumberGet(enc, diskId, pIdx, pType) < 0) {
        syslog(LOG_ERR, "%s:%d failed to get diskId in enclosure:%llx, disk name:%s", TLIBC_SRC_FILE, __LINE__,
               static_cast<unsigned long long>(enc->sasAddress), szName);
    } else {
        rc = 0;
    }
    // Every path after a successful get must come through here; enc is not used after this point.
    TERVEnclosureSnapshotListFree(list);
    return rc;
}

// Gives a disk's number, from 1, by its position in the enclosure's arrays, with cache disks
// numbered after the ordinary ones. The type is set from the model before the search, so it may
// change even when -1 is returned; for other models it stays as the caller set it unless the disk
// is a cache disk.
int TERVEnclosureDiskNumberGet(const ENCLOSURE_INFO *pEnc, int diskId, int *pIdx, DISK_PORT_TYPE *pType)
{
    if (pEnc == nullptr || pType == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    if (pEnc->modelId == TERV_ENC_MODEL_INTERNAL) *pType = DISK_PORT_INTERNAL;
    if (pEnc->modelId == TERV_ENC_MODEL_EXPANSION) *pType = DISK_PORT_EUNIT;
    // Counts past the model's come from a damaged record, not from a bay table.
    if (!terv_disk::enc::CountsFitModel(pEnc->modelId, pEnc->diskCount, pEnc->cacheCount, 0)) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_FORMAT);
        return -1;
    }
    for (int i = 0; pEnc->diskIds != nullptr && i < pEnc->diskCount; ++i) {
        if (pEnc->diskIds[i] == diskId) {
            if (pIdx != nullptr) *pIdx = i + 1;
            return 0;
        }
    }
    for (int j = 0; pEnc->cacheIds != nullptr && j < pEnc->cacheCount; ++j) {
        if (pEnc->cacheIds[j] == diskId) {
            // With a diskCount of 12 the first cache disk gets 12 + 0 + 1 = 13, the same as
            // ByTopology gives for 12 bays.
            if (pIdx != nullptr) *pIdx = pEnc->diskCount + j + 1;
            *pType = DISK_PORT_CACHE;
            return 0;
        }
    }
    return -1;
}
