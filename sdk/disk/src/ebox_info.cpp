// Keys of an expansion unit's information file, and the chip family its device id names.
#include <syslog.h>

#include <cstring>

#include "terv_ebox.h"
#include "tlibc_err.h"
#include "tlibc_file_key_value.h"

// Reads single keys of an information file and tells a chip family by its device id. The getters
// that take a handle pass through HandleKeyGet to TERVEBoxInfoKeyGet, which asks the file again on
// each call and answers 1 for a positive read result, else 0.
int TERVEBoxInfoKeyGet(const char *szKey, const char *szFile, char *szValue, int size)
{
    if (szKey == nullptr || szFile == nullptr || szValue == nullptr || size < 1) return 0;
    const tlibc::ErrStateKeep kept;
    int rc = TLIBCFileGetKeyValue(szFile, szKey, szValue, size, 0);
    // A missing key is an ordinary answer here, not an error to report.
    kept.Restore();
    return rc > 0 ? 1 : 0;
}

namespace {

int HandleKeyGet(EBOX_HANDLE *h, const char *key, char *buf, int size)
{
    // Callers must bring at least 32 bytes; a smaller buffer fails before the file is read.
    if (h == nullptr || buf == nullptr || size < 32) return 0;
    return TERVEBoxInfoKeyGet(key, h->infoPath, buf, size);
}

}  // namespace

int TERVEBoxHostInfoDeviceEMIDGet(EBOX_HANDLE *h, char *buf, int size)
{
    if (HandleKeyGet(h, "EMID", buf, size)) return 1;
    // The message needs the host number, so a null handle fails without a log entry.
    if (h != nullptr) syslog(LOG_ERR, "%s:%d Failed to get EMID of host %u", TLIBC_SRC_FILE, __LINE__, h->hostNo);
    return 0;
}

int TERVEBoxHostInfoDeviceUniqueGet(EBOX_HANDLE *h, char *buf, int size)
{
    if (HandleKeyGet(h, "Unique", buf, size)) return 1;
    if (h != nullptr) syslog(LOG_ERR, "%s:%d Failed to get Unique of host %u", TLIBC_SRC_FILE, __LINE__, h->hostNo);
    return 0;
}

int TERVEBoxSataHostGet(EBOX_HANDLE *h, char *buf, int size)
{
    return HandleKeyGet(h, "sata_host", buf, size);
}

int TERVEBoxPortNoGet(EBOX_HANDLE *h, char *buf, int size)
{
    return HandleKeyGet(h, "port_no", buf, size);
}

int TERVEBoxIs3xxxChip(const char *szDeviceId)
{
    // A substring is enough, so "0x3826" matches as well as "3826"; a null id belongs to neither
    // family.
    return szDeviceId != nullptr && (strstr(szDeviceId, "3726") != nullptr || strstr(szDeviceId, "3826") != nullptr);
}

int TERVEBoxIs9705Chip(const char *szDeviceId)
{
    return szDeviceId != nullptr && strstr(szDeviceId, "9705") != nullptr;
}
