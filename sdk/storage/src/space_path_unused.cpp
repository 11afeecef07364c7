// Names for new spaces that nothing uses yet: volumes, arrays, volume groups, reuse and SSD cache ids.
#include <strings.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "terv_ebox.h"
#include "terv_flash_cache.h"
#include "terv_raid.h"
#include "terv_space.h"
#include "terv_space_meta.h"
#include "terv_space_path.h"
#include "terv_vspace.h"
#include "tlibc_conf.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"
#include "tlibc_szlist.h"

namespace {

using SpaceList = tlibc::Slot<SPACE_INFO, TERVSpaceInfoListFree>;
using BuildFiles = tlibc::Slot<SPACE_BUILD_FILE, TERVSpaceBuildFileListFree>;
using MetaList = tlibc::Slot<SPACE_META, TERVSpaceMetaListFree>;
using ConfArray = tlibc::Slot<VSPACE_CONF_ENTRY, TERVVSpaceConfFree>;

// Appends formatted names from `first` on that `used` does not claim until
// count are appended. 0, or -1 when the list cannot take one.
int AppendUnused(const char *format, int first, int count, const std::function<bool(const char *)> &used,
                 TLIB_SZLIST **ppList)
{
    // The index has no upper limit, so `used` must turn false sooner or later. Only names that
    // were pushed count: from "reuse_%d", first 1 and count 2, with reuse_1 taken, the list gains
    // reuse_2 and reuse_3.
    for (int index = first, added = 0; added < count; ++index) {
        char name[64];
        snprintf(name, sizeof(name), format, index);
        if (used(name)) continue;
        // Names pushed before the failure stay in the list.
        if (TLIBCSzListPush(ppList, name) < 0) return -1;
        ++added;
    }
    return 0;
}

// The two callers answer a bad count with 0 and an unchanged list. The other lookups need no such
// test, since the loop in AppendUnused does not run for a count below 1.
bool BadCount(int count)
{
    if (count >= 1) return false;
    syslog(LOG_ERR, "%s:%d Bad parameters, pathCount: %d", TLIBC_SRC_FILE, __LINE__, count);
    return true;
}

int UnusedVolumePaths(int count, TLIB_SZLIST **ppList)
{
    if (BadCount(count)) return 0;
    // Models that take expansion units but no RAID keep volume 1 for their
    // internal disk.
    int first = TLIBCConfSupportRaid() || !TERVEBoxIsSupported() ? 1 : 2;
    SpaceList volumes;
    if (TERVSpaceInfoEnumByType(SPACE_TYPE_VOLUME, &volumes.p) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to enum volume info", TLIBC_SRC_FILE, __LINE__);
        // A failed lookup also returns 0, so the caller can tell it only by the list not having
        // grown. Offering names without knowing the taken ones could hand out a volume in use.
        return 0;
    }
    return AppendUnused(
        "/volume%d", first, count,
        [&](const char *name) {
            for (const SPACE_INFO *s = volumes.p; s != nullptr; s = s->pNext) {
                // The reference path is compared, not szPath, because that is the field that holds
                // names of the /volumeN form.
                if (strcmp(s->szReferencePath, name) == 0) return true;
            }
            return false;
        },
        ppList);
}

int UnusedRaidPaths(int count, TLIB_SZLIST **ppList)
{
    if (BadCount(count)) return 0;
    tlibc::SzList arrays(TLIBCSzListAlloc(512));
    if (arrays.p == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to allocate list, errno=0x%X.\n", TLIBC_SRC_FILE, __LINE__, TLIBCErrGet());
        return 0;
    }
    if (TERVRaidPathEnum(&arrays.p) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to enum RAID path", TLIBC_SRC_FILE, __LINE__);
        return 0;
    }
    // Build files name arrays that other processes are about to create, which the enumeration of
    // existing arrays may not show yet.
    BuildFiles building;
    if (TERVSpaceBuildFileGet(&building.p) < 0) {
        syslog(LOG_ERR, "%s:%d failed to parse building space file", TLIBC_SRC_FILE, __LINE__);
        return 0;
    }
    const pid_t self = getpid();
    // Numbering starts at 2, so /dev/md0 and /dev/md1 are never offered.
    return AppendUnused(
        "/dev/md%d", 2, count,
        [&](const char *name) {
            for (int i = 0; i < arrays.p->nItem; ++i) {
                if (strcasecmp(TLIBCSzListGet(arrays.p, i), name) == 0) return true;
            }
            // The caller's own building file names what it is about to use.
            for (const SPACE_BUILD_FILE *f = building.p; f != nullptr; f = f->pNext) {
                if (f->pid != self && strcasecmp(f->path, name) == 0) return true;
            }
            return false;
        },
        ppList);
}

int UnusedVGPaths(int first, int count, TLIB_SZLIST **ppList)
{
    SpaceList spaces;
    if (TERVSpaceInfoEnumByType(SPACE_TYPE_VOLUME | SPACE_TYPE_ISCSI | SPACE_TYPE_POOL, &spaces.p) < 0) {
        // Unlike in the other lookups, a failure here does not end the call: the tests on the
        // device path and the mapper entries below do not need the list.
        syslog(LOG_ERR, "%s:%d Failed to enum pool info", TLIBC_SRC_FILE, __LINE__);
    }
    return AppendUnused(
        "/dev/vg%d", first, count,
        [&](const char *name) {
            if (access(name, F_OK) == 0) return true;
            // For /dev/vg1 the pattern is /dev/mapper/vg1-*, which finds the group's mapped
            // logical volumes. The hyphen keeps vg1 from matching the entries of vg10.
            std::string pattern = std::string("/dev/mapper/") + (name + strlen("/dev/")) + "-*";
            if (tlibc::Glob(pattern.c_str(), 0).count() > 0) return true;
            SPACE_FILTER byPath{};
            byPath.szPath = name;
            SPACE_INFO *found = nullptr;
            // A result of 1 means found. A negative one is logged and then treated as not found,
            // so the remaining test still decides.
            int rc = TERVSpaceInfoSearch(spaces.p, &byPath, &found);
            if (rc < 0) syslog(LOG_ERR, "%s:%d Failed to search specified space path: %s", TLIBC_SRC_FILE, __LINE__, name);
            if (rc == 1) return true;
            // A group can be known as the pool beneath a space while the space has another path,
            // so the name is looked up a second time by pool path.
            SPACE_FILTER byPool{};
            byPool.szPoolPath = name;
            rc = TERVSpaceInfoSearch(spaces.p, &byPool, &found);
            if (rc < 0) syslog(LOG_ERR, "%s:%d Failed to search specified pool path: %s", TLIBC_SRC_FILE, __LINE__, name);
            return rc == 1;
        },
        ppList);
}

int UnusedReuseIds(int count, TLIB_SZLIST **ppList)
{
    MetaList metas;
    // The null filter takes in all spaces. A missing meta file counts as an empty list, so the
    // first id is then reuse_1.
    if (TERVSpaceMetaEnum(nullptr, &metas.p) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to enum space meta", TLIBC_SRC_FILE, __LINE__);
        return 0;
    }
    return AppendUnused(
        "reuse_%d", 1, count,
        [&](const char *name) {
            for (const SPACE_META *m = metas.p; m != nullptr; m = m->pNext) {
                if (strcmp(m->szReuseSpaceId, name) == 0) return true;
            }
            return false;
        },
        ppList);
}

int UnusedSSDCacheIds(int count, TLIB_SZLIST **ppList)
{
    ConfArray confs;
    if (TERVVSpaceConfEnum(&confs.p) < 0) {
        syslog(LOG_ERR, "%s:%d Fail to enum virtual space conf. " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
               TLIBC_ERR_ARGS);
        return 0;
    }
    return AppendUnused(
        "ssd_%d", 1, count,
        [&](const char *name) {
            // The array carries no count; an entry with id 0 ends it.
            for (const VSPACE_CONF_ENTRY *e = confs.p; e->id != 0; ++e) {
                // The cast below holds only for rows of this layer, so other layers must be
                // skipped before pConfList is touched.
                if (e->id != VSPACE_LAYER_FCACHE) continue;
                // Each configuration row keeps the cache it belongs to in its first word.
                for (auto *c = static_cast<const FLASHCACHE_CONF *>(e->pConfList); c != nullptr; c = c->pNext) {
                    // strcmp cannot take null, so a row without an id is passed over and claims no
                    // name.
                    if (c->szSSDUUID != nullptr && strcmp(c->szSSDUUID, name) == 0) return true;
                }
            }
            return false;
        },
        ppList);
}

}  // namespace

// Appends count unused names of the given kind to a list the caller has already allocated. Nothing
// is reserved: a second call made before the names are put to use offers the same ones again.
int TERVSpacePathUnusedGet(int kind, int count, TLIB_SZLIST **ppList)
{
    if (ppList == nullptr || *ppList == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    int rc = 0;
    switch (kind) {
    case SPACE_UNUSED_VOLUME:
        rc = UnusedVolumePaths(count, ppList);
        break;
    case SPACE_UNUSED_MD:
        rc = UnusedRaidPaths(count, ppList);
        break;
    case SPACE_UNUSED_VG:
        rc = UnusedVGPaths(1, count, ppList);
        break;
    case SPACE_UNUSED_VG_HIGH:
        // Same search as above, but the first name tried is /dev/vg1000, which leaves the lower
        // numbers alone.
        rc = UnusedVGPaths(1000, count, ppList);
        break;
    case SPACE_UNUSED_REUSE_ID:
        rc = UnusedReuseIds(count, ppList);
        break;
    case SPACE_UNUSED_SSD_CACHE:
        rc = UnusedSSDCacheIds(count, ppList);
        break;
    default:
        syslog(LOG_ERR, "%s:%d Bad parameters: type=%d", TLIBC_SRC_FILE, __LINE__, kind);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // Negative only when a name could not be pushed. Failed lookups come back as 0, so callers
    // should check how many names the list gained.
    return rc;
}
