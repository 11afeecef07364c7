// The list of disks that carry swap: only disks in the server itself, kept under its lock.
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "terv_disk_info.h"
#include "terv_disk_port.h"
#include "tlibc_conf.h"
#include "tlibc_check.h"
#include "tlibc_err.h"
#include "tlibc_file_key_value.h"
#include "tlibc_file_lock.h"
#include "tlibc_raii.h"
#include "tlibc_str.h"
#include "tlibc_szlist.h"
#include "tlibc_tmp_names.h"

namespace {

constexpr const char *kSwapKey = "swap_disks";
constexpr const char *kSwapCopy = TLIBC_TMP_SWAP_DISKS;
constexpr int kValueSize = 256;
constexpr int kLockSeconds = 5;

enum class Disk { kInternal, kOutside, kFailed };

// Only disks in the server itself carry swap: those of the internal bays,
// on SAS models those of the server's own enclosure.
Disk SwapDisk(const char *szName, int *pNumber)
{
    DISK_PATH_INFO info{};
    if (TERVDiskPathParse(szName, &info) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to parse disk %s topology", TLIBC_SRC_FILE, __LINE__, szName);
        return Disk::kFailed;
    }
    bool inside = TLIBCConfSupportSAS() ? info.encId == 0 : info.cnr == DISK_CNR_INTERNAL;
    *pNumber = info.idx;
    return inside ? Disk::kInternal : Disk::kOutside;
}

// The list's numbers; false (logged) when the value does not split.
bool ListItems(const char *szValue, tlibc::SzList *pItems)
{
    if (szValue[0] == '\0') return true;
    if (TLIBCStrTok(szValue, " ", &pItems->p) < 0) {
        syslog(LOG_ERR, "%s:%d Key token failed, %s", TLIBC_SRC_FILE, __LINE__, szValue);
        return false;
    }
    return true;
}

int ReadList(char *szValue)
{
    if (TLIBCFileGetKeyValue(TLIBC_INFO_FILE, kSwapKey, szValue, kValueSize, 0) < 0) {
        syslog(LOG_ERR, "%s:%d Error happened when trying to get key %s from %s", TLIBC_SRC_FILE, __LINE__, kSwapKey,
               TLIBC_INFO_FILE);
        return -1;
    }
    return 0;
}

// Rewrites the list with the number added or removed; the lock is held.
int Rewrite(const char *szNumber, int op)
{
    char value[kValueSize] = "";
    if (ReadList(value) != 0) return -1;
    tlibc::SzList items(TLIBCSzListAlloc(512));
    if (items.p == nullptr || !ListItems(value, &items)) return -1;
    int at = TLIBCSzListFind(items.p, szNumber);
    if (op == TERV_SWAP_ADD && at < 0 && TLIBCSzListPush(&items.p, szNumber) < 0) return -1;
    if (op == TERV_SWAP_REMOVE && at >= 0) TLIBCSzListRemove(items.p, at);

    std::string joined;
    for (int i = 0; i < items.p->nItem; ++i) {
        const char *item = TLIBCSzListGet(items.p, i);
        if (item != nullptr && item[0] != '\0') joined.append(item).append(" ");
    }
    if (!joined.empty()) joined.pop_back();
    if (joined.size() >= static_cast<size_t>(kValueSize)) TLIBC_ERR_SET(TLIBC_ERR_BUFFER_TOO_SMALL);
    bool written = joined.size() < static_cast<size_t>(kValueSize) &&
                   (joined.empty() ? TLIBCFileRemoveKey(TLIBC_INFO_FILE, kSwapKey) >= 0
                                   : TLIBCFileSetKeyValue(TLIBC_INFO_FILE, kSwapKey, joined.c_str(),
                                                          TLIBC_INFO_LINE_FORMAT) >= 0);
    if (!written) {
        syslog(LOG_ERR, "%s:%d Error happened when trying to set key %s in %s", TLIBC_SRC_FILE, __LINE__, kSwapKey,
               TLIBC_INFO_FILE);
        return -1;
    }
    if (joined.empty()) {
        // The copy must not go on naming disks that the file no longer lists.
        unlink(kSwapCopy);
    } else {
        TLIBCINFOCopyKeyValToTmp(kSwapKey);
    }
    return 0;
}

}  // namespace

int TERVDiskAssignToSwap(const char *szName, int op)
{
    if (!TLIBC_ARG_CHECK_QUIET(szName != nullptr)) return -1;
    int number = 0;
    if (SwapDisk(szName, &number) != Disk::kInternal) return -1;
    char text[16];
    snprintf(text, sizeof(text), "%d", number);

    // Another process may change the settings file between the read and
    // the rewrite.
    if (TLIBCFileLock(TLIBC_LOCK_TERVINFO | TLIBC_LOCK_EXCLUSIVE_NB, kLockSeconds) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to lock %s", TLIBC_SRC_FILE, __LINE__, TLIBC_INFO_FILE);
        return -1;
    }
    int result = Rewrite(text, op);
    TLIBCFileUnlock(TLIBC_LOCK_TERVINFO);
    return result;
}

int TERVDiskIsAssignedToSwap(const char *szName)
{
    static bool firstCall = true;
    if (!TLIBC_ARG_CHECK_QUIET(szName != nullptr)) return -1;
    int number = 0;
    switch (SwapDisk(szName, &number)) {
    case Disk::kInternal:
        break;
    case Disk::kOutside:
        return 0;
    case Disk::kFailed:
        return -1;
    }
    bool first = firstCall;
    firstCall = false;

    char value[kValueSize] = "";
    if (TLIBCINFOGetKeyValFromTmp(kSwapKey, value, sizeof(value)) != 0) {
        // The copy is made after start-up; until then the file answers.
        if (!first) return 2;
        int found = TLIBCFileGetKeyValue(TLIBC_INFO_FILE, kSwapKey, value, sizeof(value), 0);
        if (found == 0) return 2;
        if (found < 0) {
            syslog(LOG_ERR, "%s:%d Error happened when trying to get key %s from %s", TLIBC_SRC_FILE, __LINE__,
                   kSwapKey, TLIBC_INFO_FILE);
            return -1;
        }
        TLIBCINFOCopyKeyValToTmp(kSwapKey);
    }
    value[strcspn(value, "\n")] = '\0';
    tlibc::SzList items(TLIBCSzListAlloc(512));
    if (items.p == nullptr || !ListItems(value, &items)) return -1;
    char text[16];
    snprintf(text, sizeof(text), "%d", number);
    return TLIBCSzListFind(items.p, text) >= 0 ? 1 : 0;
}
