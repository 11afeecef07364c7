// Discovery of the expansion units: one entry per SCSI host whose chip
// carries a unit, merged into one entry per unit with its chain of chips.
#include <dirent.h>
#include <fnmatch.h>
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ebox_ops.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"
#include "tlibc_platform_file.h"
#include "tlibc_tmp_names.h"

using terv_disk::Family;

namespace {

// Finds the expansion units by scanning the SCSI host directory and building an entry for each
// host whose information file lists devices. TERVEBoxHostInfoEnum drives it: TERVEBoxHostInfoInit
// gets a handle for the host and fills in its ids and disks, then TERVEBoxHostInfoMerge builds a
// second list with one entry per unit. Hosts with EMID "0" become units, and the others are
// attached to a unit by SATA host or port number. Entries own their disk list and the chain behind
// their embedded handle, so the merged list and the host list are freed separately.
constexpr const char *kScsiHostDir = "/sys/class/scsi_host/";
constexpr const char *kUnitSeqFile = TLIBC_TMP_UNIT_SEQ;

// Handle fields shared by chip and unit handles.
bool HandleBase(const char *szHostDir, EBOX_HANDLE *h, int hostNo)
{
    // snprintf returns the length it needed, so a result equal to the buffer size already means a
    // cut-off path, and the handle is refused.
    if (snprintf(h->gpioPath, sizeof(h->gpioPath), "%s%s", szHostDir, "terv_pm_gpio") >=
            static_cast<int>(sizeof(h->gpioPath)) ||
        snprintf(h->infoPath, sizeof(h->infoPath), "%s%s", szHostDir, "terv_pm_info") >=
            static_cast<int>(sizeof(h->infoPath))) {
        return false;
    }
    h->hostNo = hostNo;
    h->semId = -1;
    // Without it the handle still works: Wait and Signal ask again.
    if (!TERVEBox3xxxSemGet(h, &h->semId)) {
        syslog(LOG_ERR, "%s:%d init public member Semid fail\n", TLIBC_SRC_FILE, __LINE__);
    }
    return true;
}

bool InfoPathOf(const char *szHostDir, char *path, size_t size)
{
    return snprintf(path, size, "%s%s", szHostDir, "terv_pm_info") < static_cast<int>(size);
}

// The chip's disk list split at "," and appended to *ppList.
bool DiskListAppend(EBOX_HANDLE *h, TLIB_SZLIST **ppList)
{
    char list[128] = "";
    if (!TERVEBoxInfoKeyGet("terv_device_list", h->infoPath, list, sizeof(list))) return false;
    // The list is allocated on first use only, so later chips of the same unit add to the disks
    // already there. After a failure the list stays with the entry, whose EntryFree releases it.
    if (*ppList == nullptr && (*ppList = TLIBCSzListAlloc(512)) == nullptr) return false;
    return TLIBCStrTok(list, ",", ppList) >= 0;
}

EBOX_HOST_INFO *NewEntry()
{
    return static_cast<EBOX_HOST_INFO *>(calloc(1, sizeof(EBOX_HOST_INFO)));
}

// The first handle is embedded in the entry, so only the chain from handle.next on is freed by
// itself.
void EntryFree(EBOX_HOST_INFO *entry)
{
    if (entry == nullptr) return;
    TLIBCSzListFree(entry->disks);
    TERVEBoxHandleChainFree(entry->handle.next);
    free(entry);
}

// A host whose EMID can't be read is not a head and is handled as a further chip.
bool IsUnitHead(EBOX_HOST_INFO *host)
{
    char emid[32] = "";
    return TERVEBoxHostInfoDeviceEMIDGet(&host->handle, emid, sizeof(emid)) && strcmp(emid, "0") == 0;
}

// 1-based position of the first sequence entry that begins the disk's name
// (without "/dev/"), 0 when none does.
int UnitSeqOf(const char *disk, const TLIB_SZLIST *seq)
{
    // Skips the five characters of "/dev/": "/dev/sda" becomes "sda", and with the sequence
    // "sdb,sda" the answer is 2. A name of five characters or fewer becomes empty and matches
    // nothing, because empty prefixes are skipped.
    const char *name = strlen(disk) > 5 ? disk + 5 : "";
    for (int i = 0; i < seq->nItem; ++i) {
        const char *prefix = TLIBCSzListGet(seq, i);
        if (prefix[0] != '\0' && strncmp(name, prefix, strlen(prefix)) == 0) return i + 1;
    }
    return 0;
}

// Walks the links rather than the entries, so an empty list needs no special case.
void Append(EBOX_HOST_INFO **ppList, EBOX_HOST_INFO *entry)
{
    while (*ppList != nullptr) ppList = &(*ppList)->next;
    *ppList = entry;
}

// Adds a unit (EMID "0") or a further chip (ordered by EMID) to the list.
bool HostInfoListAdd(EBOX_HOST_INFO **ppList, EBOX_HOST_INFO *host, const TLIB_SZLIST *seq)
{
    EBOX_HOST_INFO *entry = NewEntry();
    if (entry == nullptr) return false;
    // Only the plain fields are copied. The handle and the disk list are built anew below, because
    // sharing their pointers would free them twice once both lists are released.
    memcpy(entry->vendorId, host->vendorId, sizeof(entry->vendorId));
    memcpy(entry->deviceId, host->deviceId, sizeof(entry->deviceId));
    memcpy(entry->hostPath, host->hostPath, sizeof(entry->hostPath));
    entry->hostNo = host->hostNo;
    entry->deepSleep = host->deepSleep;
    // This position stays when there is no sequence; with one, it is replaced by the position
    // found, which may be 0.
    entry->unitSeq = 1;

    if (IsUnitHead(host)) {
        // The order matters: TERVEBoxUnitHandleGet allocates handle.next, and TERVEBoxHandleGet
        // then fills it as the unit's first chip. The disks are read last, through the path stored
        // in the unit handle.
        if (!TERVEBoxUnitHandleGet(entry->hostPath, &entry->handle, entry->hostNo) ||
            !TERVEBoxHandleGet(entry->hostPath, entry->handle.next, entry->hostNo) ||
            !DiskListAppend(&entry->handle, &entry->disks)) {
            EntryFree(entry);
            return false;
        }
        if (seq != nullptr) {
            // The sequence lookup needs the unit's first disk, so a unit with an empty list is
            // refused here.
            if (entry->disks->nItem == 0) {
                EntryFree(entry);
                return false;
            }
            entry->unitSeq = UnitSeqOf(TLIBCSzListGet(entry->disks, 0), seq);
        }
        Append(ppList, entry);
        return true;
    }

    char emid[32] = "";
    if (!TERVEBoxHandleGet(entry->hostPath, &entry->handle, entry->hostNo)) {
        EntryFree(entry);
        return false;
    }
    if (!TERVEBoxInfoKeyGet("EMID", entry->handle.infoPath, emid, sizeof(emid))) {
        syslog(LOG_ERR, "%s:%d Failed to get EMID of %s", TLIBC_SRC_FILE, __LINE__, host->hostPath);
        EntryFree(entry);
        return false;
    }
    long order = strtol(emid, nullptr, 10);
    while (*ppList != nullptr) {
        char other[32] = "";
        TERVEBoxInfoKeyGet("EMID", (*ppList)->handle.infoPath, other, sizeof(other));
        // Stops at the first entry with a greater EMID: 2 added to 1, 3 goes between them. Equal
        // EMIDs keep the order in which they arrived.
        if (strtol(other, nullptr, 10) > order) break;
        ppList = &(*ppList)->next;
    }
    entry->next = *ppList;
    *ppList = entry;
    return true;
}

// Takes ownership of the chip only when it returns true. The disks are added before the chip is
// linked, so after a failure the chip still belongs to the caller.
bool UnitChipAppend(EBOX_HOST_INFO *unit, EBOX_HANDLE *chip)
{
    if (!DiskListAppend(chip, &unit->disks)) return false;
    EBOX_HANDLE **link = &unit->handle.next;
    while (*link != nullptr) link = &(*link)->next;
    // The new chip ends the chain, so its link must be null for the walks and for
    // TERVEBoxHandleChainFree.
    chip->next = nullptr;
    *link = chip;
    return true;
}

// The first unit whose first chip has the same value of the grouping key.
EBOX_HOST_INFO *UnitWithKey(EBOX_HOST_INFO *units, int (*get)(EBOX_HANDLE *, char *, int), const char *value)
{
    for (EBOX_HOST_INFO *unit = units; unit != nullptr; unit = unit->next) {
        char other[32] = "";
        if (unit->handle.next != nullptr && get(unit->handle.next, other, sizeof(other)) && strcmp(other, value) == 0) {
            return unit;
        }
    }
    return nullptr;
}

// Tries the SATA host first and the port number second. A chip that matches no unit by either key
// is freed and appears in no unit. If the SATA host can't be read, the port number is not tried.
void ChipAttach(EBOX_HOST_INFO *units, EBOX_HOST_INFO *further)
{
    auto *chip = static_cast<EBOX_HANDLE *>(calloc(1, sizeof(EBOX_HANDLE)));
    char sataHost[32] = "";
    if (chip == nullptr || !TERVEBoxHandleGet(further->hostPath, chip, further->hostNo) ||
        !TERVEBoxSataHostGet(chip, sataHost, sizeof(sataHost))) {
        free(chip);
        return;
    }
    EBOX_HOST_INFO *unit = UnitWithKey(units, TERVEBoxSataHostGet, sataHost);
    if (unit != nullptr && UnitChipAppend(unit, chip)) return;
    char portNo[32] = "";
    if (TERVEBoxPortNoGet(chip, portNo, sizeof(portNo))) {
        unit = UnitWithKey(units, TERVEBoxPortNoGet, portNo);
        if (unit != nullptr && UnitChipAppend(unit, chip)) return;
    }
    free(chip);
}

}  // namespace

void TERVEBoxHandleChainFree(EBOX_HANDLE *pFirst)
{
    while (pFirst != nullptr) {
        // The link is read before the handle is freed, since it lies in the freed memory.
        EBOX_HANDLE *next = pFirst->next;
        free(pFirst);
        pFirst = next;
    }
}

void TERVEBoxHostInfoFree(EBOX_HOST_INFO *pList)
{
    while (pList != nullptr) {
        EBOX_HOST_INFO *next = pList->next;
        EntryFree(pList);
        pList = next;
    }
}

int TERVEBoxHostHasDevice(const char *szHostDir)
{
    char infoPath[4096], list[128] = "";
    if (szHostDir == nullptr || !TERVEBoxIsSupported() || !InfoPathOf(szHostDir, infoPath, sizeof(infoPath))) return 0;
    return TERVEBoxInfoKeyGet("terv_device_list", infoPath, list, sizeof(list)) && list[0] != '\0' ? 1 : 0;
}

int TERVEBoxHostNumHasDevice(unsigned hostNo)
{
    char dir[64];
    snprintf(dir, sizeof(dir), "/sys/class/scsi_host/host%u/", hostNo);
    return TERVEBoxHostHasDevice(dir);
}

// The directory must end in "/", because the file names are appended to it directly. The handle is
// overwritten with zeros, so a chain it owns must be freed beforehand. Hosts without listed
// devices or with an unknown device id give 0.
int TERVEBoxHandleGet(const char *szHostDir, EBOX_HANDLE *h, int hostNo)
{
    if (szHostDir == nullptr || h == nullptr || !TERVEBoxHostHasDevice(szHostDir)) return 0;
    memset(h, 0, sizeof(*h));
    char infoPath[4096], deviceId[32], emid[32], unique[32];
    if (!InfoPathOf(szHostDir, infoPath, sizeof(infoPath)) ||
        !TERVEBoxInfoKeyGet("deviceid", infoPath, deviceId, sizeof(deviceId)) ||
        !TERVEBoxInfoKeyGet("EMID", infoPath, emid, sizeof(emid)) ||
        !TERVEBoxInfoKeyGet("Unique", infoPath, unique, sizeof(unique))) {
        return 0;
    }
    Family family = terv_disk::FamilyOf(deviceId);
    if (family == Family::kNone) return 0;
    // EMID "0" marks the main chip. For a further chip the model decides whether it gets any
    // operations at all.
    terv_disk::ChipOpsFill(&h->ops, family, strcmp(emid, "0") == 0, unique);
    return HandleBase(szHostDir, h, hostNo) ? 1 : 0;
}

// Prepares the handle that stands for the whole unit and gives it a zeroed chip handle in next,
// which the caller must still fill. That allocation comes last, so a failing call leaves nothing
// to free.
int TERVEBoxUnitHandleGet(const char *szHostDir, EBOX_HANDLE *h, int hostNo)
{
    if (szHostDir == nullptr || h == nullptr) return 0;
    memset(h, 0, sizeof(*h));
    char infoPath[4096], deviceId[32];
    if (!InfoPathOf(szHostDir, infoPath, sizeof(infoPath)) ||
        !TERVEBoxInfoKeyGet("deviceid", infoPath, deviceId, sizeof(deviceId)) ||
        terv_disk::FamilyOf(deviceId) == Family::kNone) {
        return 0;
    }
    terv_disk::UnitOpsFill(&h->ops);
    if (!HandleBase(szHostDir, h, hostNo)) return 0;
    h->next = static_cast<EBOX_HANDLE *>(calloc(1, sizeof(EBOX_HANDLE)));
    return h->next != nullptr ? 1 : 0;
}

int TERVEBoxHostInfoFill(EBOX_HOST_INFO *pInfo)
{
    if (pInfo == nullptr) return 0;
    EBOX_HANDLE *h = &pInfo->handle;
    char disks[128] = "";
    // Slots can be null: a further chip of model "QE621" gets no operations, so this returns 0 and
    // TERVEBoxHostInfoEnum drops the host.
    if (h->ops.VendorIdGet == nullptr || !h->ops.VendorIdGet(h, pInfo->vendorId, sizeof(pInfo->vendorId)) ||
        h->ops.DeviceIdGet == nullptr || !h->ops.DeviceIdGet(h, pInfo->deviceId, sizeof(pInfo->deviceId)) ||
        h->ops.DiskPathGet == nullptr || !h->ops.DiskPathGet(h, disks, sizeof(disks))) {
        return 0;
    }
    // Frees the earlier list first, so an entry can be filled again without leaking it.
    TLIBCSzListFree(pInfo->disks);
    pInfo->disks = TLIBCSzListAlloc(512);
    if (pInfo->disks == nullptr || TLIBCStrTok(disks, ",", &pInfo->disks) < 0) return 0;
    char deepSleep[32] = "";
    TERVEBoxInfoKeyGet("deepsleep_support", h->infoPath, deepSleep, sizeof(deepSleep));
    pInfo->deepSleep = strcmp(deepSleep, "yes") == 0 ? 1 : 0;
    return 1;
}

int TERVEBoxHostInfoInit(const char *szHost, EBOX_HOST_INFO *pInfo)
{
    if (szHost == nullptr || pInfo == nullptr) return 0;
    const char *digits = strstr(szHost, "host");
    if (digits == nullptr) return 0;
    // Skips the four letters of "host": "host12" gives 12.
    pInfo->hostNo = atoi(digits + 4);
    pInfo->unitSeq = 1;
    if (snprintf(pInfo->hostPath, sizeof(pInfo->hostPath), "%s%s/", kScsiHostDir, szHost) >=
        static_cast<int>(sizeof(pInfo->hostPath))) {
        return 0;
    }
    if (!TERVEBoxHandleGet(pInfo->hostPath, &pInfo->handle, pInfo->hostNo)) return 0;
    return TERVEBoxHostInfoFill(pInfo);
}

// Returns a new list and leaves the given one with the caller. Null means that no unit was built
// or that the sequence could not be prepared.
EBOX_HOST_INFO *TERVEBoxHostInfoMerge(EBOX_HOST_INFO *pHosts)
{
    tlibc::SzList seq(nullptr);
    char seqText[128] = "";
    // Another program's file in "/tmp"; without it there is no sequence,
    // which is no error to report.
    const tlibc::ErrStateKeep kept;
    const bool haveSeq = tlibc::PlatformFileGetKeyValue(kUnitSeqFile, "eunitseq", seqText, sizeof(seqText), 0) > 0;
    kept.Restore();
    if (haveSeq && seqText[0] != '\0') {
        seq.p = TLIBCSzListAlloc(512);
        if (seq.p == nullptr) {
            syslog(LOG_ERR, "%s:%d no mem space available.", TLIBC_SRC_FILE, __LINE__);
            return nullptr;
        }
        if (TLIBCStrSep(seqText, ",", &seq.p) < 0) {
            syslog(LOG_ERR, "%s:%d failed to parse host sequence.", TLIBC_SRC_FILE, __LINE__);
            return nullptr;
        }
    }
    EBOX_HOST_INFO *units = nullptr, *further = nullptr;
    for (EBOX_HOST_INFO *host = pHosts; host != nullptr; host = host->next) {
        bool head = IsUnitHead(host);
        // Only units get the sequence. A host that can't be added is logged and left out, and the
        // others still go on.
        if (!HostInfoListAdd(head ? &units : &further, host, head ? seq.p : nullptr)) {
            syslog(LOG_ERR, "%s:%d failed to merge host %u", TLIBC_SRC_FILE, __LINE__, host->hostNo);
        }
    }
    if (units != nullptr) {
        // Attaching waits until all hosts are sorted, since a further chip may come before its
        // unit in the host list. Walking the list ordered by EMID also links the chips in that
        // order.
        for (EBOX_HOST_INFO *chip = further; chip != nullptr; chip = chip->next) ChipAttach(units, chip);
    }
    // ChipAttach gave the units handles of their own, so these entries can go completely.
    TERVEBoxHostInfoFree(further);
    return units;
}

// Returns -1 when the scan fails, else the number of units. With 0 the list may still hold the
// unmerged hosts, so the caller must free it in that case too.
int TERVEBoxHostInfoEnum(EBOX_HOST_INFO **ppList)
{
    if (ppList == nullptr) return -1;
    *ppList = nullptr;
    struct dirent **names = nullptr;
    // The names are sorted as text, so "host10" comes before "host2", and the units are listed in
    // that order.
    int n = scandir(kScsiHostDir, &names, nullptr, alphasort);
    if (n < 0) return -1;
    EBOX_HOST_INFO *hosts = nullptr;
    for (int i = 0; i < n; ++i) {
        if (fnmatch("host*", names[i]->d_name, 0) == 0) {
            EBOX_HOST_INFO *entry = NewEntry();
            if (entry != nullptr && TERVEBoxHostInfoInit(names[i]->d_name, entry)) {
                Append(&hosts, entry);
            } else {
                EntryFree(entry);
            }
        }
        free(names[i]);
    }
    free(names);
    EBOX_HOST_INFO *units = TERVEBoxHostInfoMerge(hosts);
    if (units == nullptr) {
        *ppList = hosts;
        return 0;
    }
    // The merged entries share no memory with the hosts, so the host list can be freed before the
    // units are handed out.
    TERVEBoxHostInfoFree(hosts);
    *ppList = units;
    int count = 0;
    for (EBOX_HOST_INFO *u = units; u != nullptr; u = u->next) ++count;
    return count;
}

int TERVEBoxHostInfoIsPowerOn(EBOX_HOST_INFO *pInfo)
{
    if (pInfo == nullptr || pInfo->handle.ops.IsPowerOn == nullptr) return 0;
    return pInfo->handle.ops.IsPowerOn(&pInfo->handle, nullptr) != 0;
}
