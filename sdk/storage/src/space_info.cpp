// Space records and lists: made, pushed, searched and split, and a device's size and disks' containers.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "terv_disk_port.h"
#include "terv_space.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"
#include "tlibc_szlist.h"

// Makes, links and searches records of storage spaces in singly linked lists, reads a block
// device's size and sorts a set of disks by where they are attached. Records start zeroed, so each
// pointer is null and each count 0 until a caller fills it. A push hands the record itself to the
// list, a search only lends a pointer into it, and a split gives the record back to the caller.
// The functions take no lock, so the caller must keep others from changing a list during a call.
SPACE_INFO *TERVSpaceInfoAlloc()
{
    auto *space = static_cast<SPACE_INFO *>(calloc(1, sizeof(SPACE_INFO)));
    if (space == nullptr) {
        syslog(LOG_DEBUG, "%s:%d Failed to alloc space, errno = %m", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
    }
    return space;
}

int TERVSpaceInfoPush(SPACE_INFO **ppHead, SPACE_INFO *pSpace)
{
    if (ppHead == nullptr || pSpace == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // The record's own link is cleared first, so one record is added per call and a chain behind
    // it is cut off.
    pSpace->pNext = nullptr;
    SPACE_INFO **tail = ppHead;
    while (*tail != nullptr) tail = &(*tail)->pNext;
    *tail = pSpace;
    return 0;
}

// A null space counts as abnormal. Of the state flags only crashed, abnormal volume group and
// building count, so a space that is merely degraded gives 0.
int TERVSpaceInfoIsAbnormal(const SPACE_INFO *pSpace)
{
    if (pSpace == nullptr) return 1;
    const int flags = pSpace->stateFlags;
    // The sign is tested as well as the bits: -1 has all bits set, yet gives 0.
    return flags > 0 && (flags & (SPACE_STATE_CRASHED | SPACE_STATE_VG_ABNORMAL | SPACE_STATE_BUILDING)) ? 1 : 0;
}

// Gives 1 for the first match in list order, 0 for none and -1 without a filter. With a null
// ppFound it only tells whether a match exists.
int TERVSpaceInfoSearch(SPACE_INFO *pList, const SPACE_FILTER *pFilter, SPACE_INFO **ppFound)
{
    if (pFilter == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    for (SPACE_INFO *s = pList; s != nullptr; s = s->pNext) {
        if (TERVSpaceFilterMatch(pFilter, s)) {
            if (ppFound != nullptr) *ppFound = s;
            return 1;
        }
    }
    if (ppFound != nullptr) *ppFound = nullptr;
    return 0;
}

SPACE_INFO *TERVSpaceSplitFromList(SPACE_INFO **ppHead, SPACE_INFO *pSpace)
{
    if (ppHead == nullptr || pSpace == nullptr) {
        syslog(LOG_ERR, "%s:%d bad parameters", TLIBC_SRC_FILE, __LINE__);
        return nullptr;
    }
    // Walks the links rather than the records, so the head is unlinked like any other record.
    // Records are compared by address, not by content.
    for (SPACE_INFO **at = ppHead; *at != nullptr; at = &(*at)->pNext) {
        if (*at == pSpace) {
            *at = pSpace->pNext;
            pSpace->pNext = nullptr;
            return pSpace;
        }
    }
    return nullptr;
}

int TERVSpaceDeviceSizeGet(const char *szDevPath, uint64_t *pullSize)
{
    if (szDevPath == nullptr || pullSize == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    tlibc::Fd fd(open(szDevPath, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return -1;
    }
    uint64_t size = 0;
    // The kernel gives the size in bytes; the caller's value is written only once this has
    // succeeded.
    if (ioctl(fd.get(), BLKGETSIZE64, &size) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to get size of device : %s , errno = %m", TLIBC_SRC_FILE, __LINE__,
               szDevPath);
        return -1;
    }
    *pullSize = size;
    return 0;
}

int TERVSpaceDiskListContainerType(const TLIB_SZLIST *pDisks, SPACE_CONTAINER_RESULT *pResult)
{
    if (pDisks == nullptr || pResult == nullptr) {
        syslog(LOG_DEBUG, "%s:%d Bad parameters", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    int internal = 0;
    int ebox = 0;
    bool severalPorts = false;
    DISK_PATH_INFO first{};
    for (int i = 0; i < pDisks->nItem; ++i) {
        const char *name = TLIBCSzListGet(pDisks, i);
        DISK_PATH_INFO info{};
        if (TERVDiskPathParse(name, &info) < 0) {
            syslog(LOG_DEBUG, "%s:%d Bad disk path: %s", TLIBC_SRC_FILE, __LINE__, name);
            // A path that can't be parsed counts on neither side and doesn't fail the call.
            continue;
        }
        if (info.cnr == DISK_CNR_INTERNAL) {
            ++internal;
        } else if (info.cnr == DISK_CNR_EUNIT) {
            // The port: its letter on "sd" names, the enclosure on SAS names.
            if (ebox++ == 0) {
                first = info;
            } else if (info.cnrIdx != first.cnrIdx || info.encId != first.encId) {
                severalPorts = true;
            }
        }
    }
    // The counts are stored before the check below, so they are set even when the call fails for
    // having found no disk.
    pResult->internalCount = internal;
    pResult->eboxCount = ebox;
    if (internal == 0 && ebox == 0) {
        syslog(LOG_DEBUG, "%s:%d Impossible!! internal/ebox disk Count are both 0", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    if (ebox == 0) {
        // Three expansion disks on one port give the ebox container; move one to another port, or
        // add one internal disk, and the result is mixed.
        pResult->container = SPACE_CONTAINER_INTERNAL;
    } else if (internal == 0 && !severalPorts) {
        pResult->container = SPACE_CONTAINER_EBOX;
    } else {
        pResult->container = SPACE_CONTAINER_MIXED;
    }
    return 0;
}
