// Which port a disk hangs on, from the model's port maps, and the container of a port type.
#include <syslog.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "terv_disk_path.h"
#include "terv_disk_port.h"
#include "tlibc_conf.h"
#include "tlibc_err.h"
#include "tlibc_file_key_value.h"

namespace {

// Bit n stands for the disk letter 'a' + n. Kept for the process; read again
// while "usbportcfg" is still 0.
struct PortMaps {
    uint64_t usb = 0, esata = 0, internal = 0, cache = 0;
};
PortMaps gMaps;

// Parses the value as hexadecimal, so "c" sets bits 2 and 3, the letters c and d. Without a value
// *map keeps what it held, which is 0 for the maps LoadMaps passes in.
bool ReadMap(const char *key, uint64_t *map)
{
    char value[64];
    if (TLIBCFileGetKeyValue(TLIBC_INFO_DEFAULTS_FILE, key, value, sizeof(value), 0) <= 0) return false;
    *map = strtoull(value, nullptr, 16);
    return true;
}

// Reads into a local copy and stores the four maps together. Only "usbportcfg" decides the result:
// a model without one of the other keys just has a map of 0, which matches no letter.
bool LoadMaps()
{
    if (gMaps.usb != 0) return true;
    PortMaps maps;
    bool usbRead = ReadMap("usbportcfg", &maps.usb);
    ReadMap("esataportcfg", &maps.esata);
    ReadMap("internalportcfg", &maps.internal);
    ReadMap("cacheportcfg", &maps.cache);
    gMaps = maps;
    if (!usbRead) {
        syslog(LOG_ERR, "%s:%d Get %s key from %s Error", TLIBC_SRC_FILE, __LINE__, "usbportcfg",
               TLIBC_INFO_DEFAULTS_FILE);
    }
    return usbRead;
}

// A letter outside the maps' 64 bits is on no port.
bool Has(uint64_t map, int n) { return n >= 0 && n < 64 && (map >> n) & 1; }

}  // namespace

// On SAS models the answer comes from TERVDiskSASPathParse, where the null enclosure id selects
// the topology look-up. Elsewhere the name's prefix is tried first and then its drive letter
// against the maps, where the first map that matches wins. DISK_PORT_NONE means an "sd" disk whose
// letter is in no map; DISK_PORT_NOT_FOUND means the name could not be classified.
DISK_PORT_TYPE TERVExternalDiskPortCheck(const char *szName)
{
    if (szName == nullptr) {
        syslog(LOG_ERR, "%s:%d device path should not be NULL", TLIBC_SRC_FILE, __LINE__);
        return DISK_PORT_NOT_FOUND;
    }
    if (TLIBCConfSupportSAS()) {
        DISK_PORT_TYPE type = DISK_PORT_NOT_FOUND;
        if (TERVDiskSASPathParse(szName, nullptr, nullptr, nullptr, &type) < 0) {
            syslog(LOG_ERR, "%s:%d failed to parse sas disk: %s", TLIBC_SRC_FILE, __LINE__, szName);
            return DISK_PORT_NOT_FOUND;
        }
        return type;
    }
    char disk[32];
    if (TERVDiskPartitionNumRemove(szName, disk, sizeof(disk)) < 0) return DISK_PORT_NOT_FOUND;
    const char *name = disk;
    // For "/dev/sdb", dev + 4 points at the second slash and one more step reaches "sdb"; the
    // check keeps a bare "/dev" from stepping past its terminator.
    if (const char *dev = strstr(disk, "/dev")) {
        name = dev + 4;
        if (*name != '\0') ++name;
    }
    // Tested before the maps are loaded, so the boot disk is recognised even when "usbportcfg"
    // cannot be read.
    if (strncmp(name, "tervboot", 8) == 0) return DISK_PORT_BOOT;
    if (!LoadMaps()) return DISK_PORT_NOT_FOUND;
    if (strncmp(name, "isd", 3) == 0) return DISK_PORT_ISCSI;
    if (strncmp(name, "sd", 2) != 0) {
        syslog(LOG_DEBUG, "%s:%d expected sdx or /dev/sdx, not %s, not match any port type", TLIBC_SRC_FILE,
               __LINE__, name);
        return DISK_PORT_NOT_FOUND;
    }
    // "sdc" gives 2 and so tests bit 2; a bare "sd" gives a negative number, which Has rejects.
    int n = name[2] - 'a';
    // An eSATA letter may belong to a disk in an expansion unit, so the text of the unit
    // enumeration is searched for the name. If the enumeration fails or does not list it, the disk
    // counts as plain eSATA.
    if (gMaps.esata != 0 && Has(gMaps.esata, n)) {
        char units[1024];
        if (TERVExternalDiskPortEnumEunit(0, units, sizeof(units)) == 0 && strstr(units, name) != nullptr) {
            return DISK_PORT_EUNIT;
        }
        return DISK_PORT_ESATA;
    }
    if (gMaps.internal != 0 && Has(gMaps.internal, n)) return DISK_PORT_INTERNAL;
    if (gMaps.usb != 0 && Has(gMaps.usb, n)) return DISK_PORT_USB;
    if (gMaps.cache != 0 && Has(gMaps.cache, n)) return DISK_PORT_CACHE;
    return DISK_PORT_NONE;
}

// Types without a container, such as boot and iSCSI, return -1 and leave *pCnr alone.
int TERVDiskContainerTypeGet(DISK_PORT_TYPE type, int *pCnr)
{
    int cnr;
    switch (type) {
    case DISK_PORT_INTERNAL: cnr = DISK_CNR_INTERNAL; break;
    case DISK_PORT_EUNIT: cnr = DISK_CNR_EUNIT; break;
    case DISK_PORT_USB: cnr = DISK_CNR_USB; break;
    case DISK_PORT_ESATA: cnr = DISK_CNR_ESATA; break;
    case DISK_PORT_CACHE: cnr = DISK_CNR_CACHE; break;
    default: return -1;
    }
    if (pCnr != nullptr) *pCnr = cnr;
    return 0;
}
