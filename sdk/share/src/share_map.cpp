// The share map of external disks: share sections stored and read by key or by the disk's GUID.
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "terv_share_map.h"
#include "tlibc_check.h"
#include "tlibc_err.h"
#include "tlibc_file_section.h"
#include "tlibc_raii.h"
#include "tlibc_str.h"
#include "tlibc_szhash.h"

namespace {

// Keeps the settings of shares on external disks in a section file, so that they can be found
// again by share name or by the disk's GUID. With a GUID, the settings sit in the section named
// after it, and the share name's section holds just a "guid" entry pointing there; without one,
// the name's section holds the settings. Storing copies the share's section from the Samba
// configuration into the map, and reading follows the pointer once and builds a share from what it
// finds. Both treat the map as present only if it is a regular file.
constexpr const char *kMap = TERV_SHARE_MAP;
constexpr const char *kLineFormat = "\t%s=%s\n";

bool MapIsRegularFile()
{
    // lstat does not follow a link, so a symbolic link at the map's path counts as no map.
    struct stat st {};
    return lstat(kMap, &st) == 0 && S_ISREG(st.st_mode);
}

// Replaces whatever stands at the map's path by an empty file.
bool MapCreate()
{
    remove(kMap);
    // O_EXCL makes the open fail if anything, even a link, has taken the path since the removal.
    const int fd = open(kMap, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    // The mode given to open is cut by the umask; fchmod sets the full 0644.
    if (fd < 0 || fchmod(fd, 0644) != 0 || close(fd) != 0) {
        if (fd >= 0) close(fd);
        syslog(LOG_ERR, "%s:%d Failed to create %s, errno=%m", TLIBC_SRC_FILE, __LINE__, kMap);
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return false;
    }
    return true;
}

bool AddSection(const char *name, const TLIB_SZHASH *pairs)
{
    const int rc = TLIBCFileAddSection(kMap, name, pairs, kLineFormat);
    // Zero counts as a failure too: just a positive result means the section was written.
    if (rc > 0) return true;
    syslog(LOG_ERR, "%s:%d Failed to add section on %s:[%s], ret=%d, terverr=0x%04X", TLIBC_SRC_FILE, __LINE__, kMap,
           name, rc, TLIBCErrGet());
    return false;
}

bool SetSection(const char *name, const char *newName, const TLIB_SZHASH *pairs)
{
    const int rc = TLIBCFileSetSection(kMap, name, newName, pairs, kLineFormat);
    if (rc > 0) return true;
    syslog(LOG_ERR, "%s:%d Failed to set section on %s:[%s], ret=%d, terverr=0x%04X", TLIBC_SRC_FILE, __LINE__, kMap,
           name, rc, TLIBCErrGet());
    return false;
}

}  // namespace

// szName is the name the map knows so far, and pShare may carry a new one. With szName "usbshare1"
// and pShare->szName "backup", current is "backup", and the Samba configuration must already hold
// a section of that name.
int TERVShareMapSet(const char *szName, const TERV_SHARE *pShare, const char *szGuid)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != szName)) return -1;
    const bool renamed = pShare != nullptr && strcmp(pShare->szName, szName) != 0;
    const char *current = renamed ? pShare->szName : szName;
    const bool media = pShare != nullptr && (pShare->flags & SHARE_MEDIAINDEX) != 0;

    tlibc::SzHash conf(TLIBCSzHashAlloc(1024));
    tlibc::SzHash entry(TLIBCSzHashAlloc(1024));
    tlibc::SzHash guidPair(TLIBCSzHashAlloc(1024));
    if (conf.p == nullptr || entry.p == nullptr || guidPair.p == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to allocate hash, errno=0x%04X", TLIBC_SRC_FILE, __LINE__, TLIBCErrGet());
        return -1;
    }
    const int nPairs = TLIBCFileGetSection(TERV_SMB_CONF, current, &conf.p);
    if (nPairs <= 0) {
        syslog(LOG_ERR, "%s:%d Failed to get %s from %s, ret=%d, errno=0x%04X", TLIBC_SRC_FILE, __LINE__, current,
               TERV_SMB_CONF, nPairs, TLIBCErrGet());
        TLIBC_ERR_SET(TLIBC_ERR_KEY_NOT_FOUND);
        return -1;
    }
    // A section may be named after a GUID, so the share's name has to be stored inside it; MapGet
    // reads it back from here.
    if (TLIBCSzHashSetValue(&conf.p, "display name", current) < 0) return -1;

    const char *path = TLIBCSzHashGetValue(conf.p, "path");
    const bool external =
        path != nullptr && (tlibc::StartsWith(path, "/volumeUSB") || tlibc::StartsWith(path, "/volumeSATA"));
    // A share with a known path on an internal volume and no external name does not belong in the
    // map, which is success and not an error.
    if (path != nullptr && !external && TERVShareIsExternalName(szName, nullptr) != 1) return 0;

    if (!MapIsRegularFile() && !MapCreate()) return -1;

    // The map is read once: the stored guid and the entry come from memory.
    tlibc::SectionFile map(TLIBCSectionFileRead(kMap));
    char storedGuid[512] = "";
    // The caller's GUID wins. Without one, an external share's GUID is looked up in the section of
    // its old name, so that an update does not lose the link to the disk.
    const char *guid = szGuid;
    if (guid == nullptr && external && map.p != nullptr &&
        TLIBCSectionFileGetSection(map.p, szName, &entry.p) > 0) {
        const char *value = TLIBCSzHashGetValue(entry.p, "guid");
        if (value != nullptr) snprintf(storedGuid, sizeof storedGuid, "%s", value);
        if (storedGuid[0] != '\0') guid = storedGuid;
        // The same hash takes the next lookup and must not still hold these pairs; guid points to
        // the local copy and outlives the clearing.
        TLIBCSzHashClear(entry.p);
    }
    if (guid != nullptr && TLIBCSzHashSetValue(&guidPair.p, "guid", guid) < 0) return -1;
    // The lookup goes to the section that holds the settings: the GUID's if one is known, else the
    // old name's.
    const char *key = guid != nullptr ? guid : szName;

    const int found = map.p != nullptr ? TLIBCSectionFileGetSection(map.p, key, &entry.p) : -1;
    if (found < 0) {
        syslog(LOG_ERR, "%s:%d Failed to get section[%s] from %s, terverr=0x%04X", TLIBC_SRC_FILE, __LINE__, key,
               kMap, TLIBCErrGet());
        return -1;
    }
    if (found == 0) {
        if (!AddSection(guid != nullptr ? guid : current, conf.p)) return -1;
        // The settings were just added under the GUID, so the name's section becomes the pointer.
        // An earlier section of that name goes first, or there would be two.
        if (guid != nullptr && strcmp(guid, current) != 0) {
            TLIBCFileRemoveSection(kMap, current);
            if (!AddSection(current, guidPair.p)) return -1;
        }
        return 0;
    }

    // The index mark is put into the fresh settings if the share has the media flag or the stored
    // entry already said "yes", so an update keeps it.
    const char *indexed = TLIBCSzHashGetValue(entry.p, "indexed");
    if ((media || (indexed != nullptr && strcmp(indexed, "yes") == 0)) &&
        TLIBCSzHashSetValue(&conf.p, "indexed", "yes") < 0) {
        return -1;
    }
    // Frees the new name before the old section is renamed to it.
    if (renamed) TLIBCFileRemoveSection(kMap, current);
    const char *newName = renamed ? current : nullptr;
    // The GUID's section keeps its name through a share rename; only the pointer section moves.
    // With GUID "G1" and a rename from "usbshare1" to "backup", "G1" gets the new settings and
    // "usbshare1" becomes "backup" holding guid=G1.
    if (guid != nullptr && strcmp(guid, szName) != 0) {
        if (!SetSection(guid, nullptr, conf.p) || !SetSection(szName, newName, guidPair.p)) return -1;
    } else if (!SetSection(szName, newName, conf.p)) {
        return -1;
    }
    return 0;
}

namespace {

// An identifier's section holds the settings themselves: its "guid" is not
// followed again, so entries that name each other cannot loop.
int MapGet(const char *szKey, TERV_SHARE **ppShare, bool followGuid)
{
    tlibc::SzHash entry(TLIBCSzHashAlloc(1024));
    if (entry.p == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to allocate hash, errno=0x%04X", TLIBC_SRC_FILE, __LINE__, TLIBCErrGet());
        return -1;
    }
    // A missing map means nothing is stored, so the answer is 0 and not an error.
    if (!MapIsRegularFile()) return 0;
    const int found = TLIBCFileGetSection(kMap, szKey, &entry.p);
    if (found < 0) {
        syslog(LOG_ERR, "%s:%d Failed to get %s from %s, errno=0x%04X", TLIBC_SRC_FILE, __LINE__, szKey, kMap,
               TLIBCErrGet());
        return -1;
    }
    if (found == 0) return 0;
    const char *guid = TLIBCSzHashGetValue(entry.p, "guid");
    if (guid != nullptr && followGuid) return MapGet(guid, ppShare, false);
    // The key asked for may be a GUID, so the share's name comes from the entry; a section without
    // one yields no share.
    const char *display = TLIBCSzHashGetValue(entry.p, "display name");
    if (display == nullptr) return 0;
    char name[492];
    snprintf(name, sizeof name, "%s", display);

    TERV_SHARE *existing = nullptr;
    // Only whether the name is already in use matters, so the share found is released at once.
    const bool inDb = TERVShareGet(name, &existing) == 0;
    TERVShareFree(existing);
    TERV_SHARE *share = ShareAllocFromConf(name, entry.p);
    if (share == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to ShareAllocFromConf(%s), terverr=0x%04X", TLIBC_SRC_FILE, __LINE__, name,
               TLIBCErrGet());
        return -1;
    }
    *ppShare = share;
    if (!inDb) return 1;
    // The caller gets the share in this case as well; 2 together with the error code tells that a
    // share of that name already exists.
    TLIBC_ERR_SET(TLIBC_ERR_SHARE_EXISTS);
    return 2;
}

}  // namespace

// Returns 1 or 2 with a share in *ppShare, 0 if the map has none for the key, and -1 on failure;
// in the last two cases *ppShare is left untouched.
int TERVShareMapGet(const char *szKey, TERV_SHARE **ppShare)
{
    if (szKey == nullptr || szKey[0] == '\0' || ppShare == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    return MapGet(szKey, ppShare, true);
}
