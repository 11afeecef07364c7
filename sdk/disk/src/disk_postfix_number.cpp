// The number an external disk keeps across reconnections, found by device name or by GUID.
#include <syslog.h>

#include <cstdlib>
#include <cstring>

#include "terv_usb.h"
#include "tlibc_err.h"
#include "tlibc_file_key_value.h"
#include "tlibc_raii.h"
#include "tlibc_szhash.h"
#include "tlibc_platform_file.h"

namespace {

// Finds the number of an external disk in two steps: a table gives the GUID for a device name, and
// a map file of number=GUID lines gives the number for that GUID. TERVDiskDevGetPostfixNumber does
// the first step and passes the GUID to TERVDiskGuidGetPostfixNumber, which callers may also use
// directly. Table picks the eSATA or the USB file, and other port types fail. Once the pointers
// are checked, *pNum is set to -1, so a failed search leaves -1 there.
const char *Table(DISK_PORT_TYPE type, const char *szEsata, const char *szUsb)
{
    if (type == DISK_PORT_ESATA) return szEsata;
    if (type == DISK_PORT_USB) return szUsb;
    syslog(LOG_ERR, "%s:%d DISK_PORT_TYPE unsupported %d", TLIBC_SRC_FILE, __LINE__, type);
    return nullptr;
}

}  // namespace

int TERVDiskDevGetPostfixNumber(const char *szName, int *pNum, DISK_PORT_TYPE type)
{
    if (szName == nullptr || pNum == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    *pNum = -1;
    const char *table = Table(type, TERV_ESATA_GUID_TAB, TERV_USB_GUID_TAB);
    if (table == nullptr) return -1;
    char guid[256] = "";
    if (tlibc::PlatformFileGetKeyValue(table, szName, guid, sizeof(guid), 0) <= 0) {
        TLIBC_ERR_SET(TLIBC_ERR_KEY_NOT_FOUND);
        return -1;
    }
    return TERVDiskGuidGetPostfixNumber(guid, pNum, type);
}

int TERVDiskGuidGetPostfixNumber(const char *szGuid, int *pNum, DISK_PORT_TYPE type)
{
    if (szGuid == nullptr || pNum == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    *pNum = -1;
    const char *map = Table(type, TERV_ESATA_NO_GUID_MAP, TERV_USB_NO_GUID_MAP);
    if (map == nullptr) return -1;
    tlibc::File fp(fopen(map, "r"));
    if (!fp) return -1;
    // The first pair in file order whose GUID matches.
    char line[512];
    while (fgets(line, sizeof(line), fp.get()) != nullptr) {
        // Splits the line in place: "3=ABC" becomes "3" and "ABC", with the GUID ending at the
        // first blank or line end.
        char *eq = strchr(line, '=');
        if (eq == nullptr) continue;
        *eq = '\0';
        char *value = eq + 1;
        value[strcspn(value, " \t\r\n")] = '\0';
        if (strcmp(value, szGuid) != 0) continue;
        char *end = nullptr;
        long num = strtol(line, &end, 10);
        // Without digits strtol returns 0 and leaves end at line; skipping such a line keeps it
        // from passing as number 0.
        if (end == line) continue;
        *pNum = static_cast<int>(num);
        return 0;
    }
    return -1;
}
