// The sizes of a space's disks, less what the system keeps on each.
#include <syslog.h>

#include <cstdlib>
#include <cstring>

#include "storage_args.h"
#include "terv_disk_info.h"
#include "terv_ha.h"
#include "terv_partition.h"
#include "terv_space_plan.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"
#include "tlibc_szlist.h"

namespace {

constexpr uint64_t kLogicalGap = 16096;

// Passing the address of version spares the layout lookup, so callers that already know the
// version cannot hit that failure.
uint64_t Reserved(int flags, uint64_t diskSize, int version)
{
    SPACE_RESERVED_REQ req{flags, diskSize, &version};
    return TERVSpaceDiskReservedSizeGet(&req);
}

}  // namespace

// Each flag adds its own part to the sum. A result of 0 can mean that no flag was set, that the
// request was null or that the layout version could not be read.
uint64_t TERVSpaceDiskReservedSizeGet(const SPACE_RESERVED_REQ *pReq)
{
    if (pReq == nullptr) {
        TERV_BAD_PARAMETERS();
        return 0;
    }
    uint64_t reserved = 0;
    if (pReq->flags & SPACE_RESERVED_DATA_START) {
        int version = 0;
        if (pReq->pVersion != nullptr) {
            version = *pReq->pVersion;
        } else if (TERVPartitionLayoutVersionGet(&version) < 0) {
            syslog(LOG_ERR, "%s:%d Failed to get layout partition, errno=0x%X", TLIBC_SRC_FILE, __LINE__,
                   TLIBCErrGet());
            return 0;
        }
        reserved += TERVPartitionDataAreaStart(version);
    }
    if (pReq->flags & SPACE_RESERVED_GAP) reserved += kLogicalGap;
    if (pReq->flags & SPACE_RESERVED_ALIGN) {
        if (pReq->ullDiskSize == 0) {
            TERV_BAD_PARAMETERS();
        } else {
            // This is the tail that does not fill a block of 32: for a size of 1000 it is 8, which
            // leaves 992.
            reserved += pReq->ullDiskSize % 32;
        }
    }
    return reserved;
}

// The result is the number of entries, or -1. *ppSizes has to be null on entry so that no earlier
// array is lost, and the caller owns the new one.
int TERVSpaceDiskSizeEnum(const TLIB_SZLIST *pDisks, int version, SPACE_DISK_SIZE **ppSizes)
{
    if (pDisks == nullptr || ppSizes == nullptr || *ppSizes != nullptr) return TERV_BAD_PARAMETERS();
    int count = pDisks->nItem;
    // An empty list still allocates one entry, so a null pointer can only mean that memory ran
    // out.
    tlibc::HeapPtr<SPACE_DISK_SIZE> sizes(
        static_cast<SPACE_DISK_SIZE *>(calloc(count > 0 ? count : 1, sizeof(SPACE_DISK_SIZE))));
    if (sizes == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to alloc for disk size, errno=%m", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    bool ha = TERVHAIsRunning() == 1;
    for (int i = 0; i < count; ++i) {
        const char *disk = TLIBCSzListGet(pDisks, i);
        uint64_t size = 0;
        if (TERVDiskSizeGet(disk, &size) <= 0) {
            syslog(LOG_ERR, "%s:%d failed to get disk '%s' size", TLIBC_SRC_FILE, __LINE__, disk);
            return -1;
        }
        if (ha) {
            // The peer's disk may be smaller; a pair's partitions must match.
            uint64_t peer = TERVHAGetPartitionSize(disk, 0);
            // A peer size of 0 gives nothing to compare with, so the local size stands.
            if (peer != 0 && peer < size) {
                syslog(LOG_ERR, "%s:%d Change the ullDiskSize from %llu => %llu.", TLIBC_SRC_FILE, __LINE__,
                       static_cast<unsigned long long>(size), static_cast<unsigned long long>(peer));
                size = peer;
            }
        }
        SPACE_DISK_SIZE &entry = sizes.get()[i];
        // At most one byte less than the field is copied, and the zeroed allocation supplies the
        // terminator.
        memcpy(entry.szName, disk, strnlen(disk, sizeof(entry.szName) - 1));
        entry.ullSize = size;
        entry.ullAligned = size - Reserved(SPACE_RESERVED_ALIGN, size, version);
        // A disk no larger than its reserve has nothing free, not a wrapped count.
        uint64_t reserved = Reserved(SPACE_RESERVED_DATA_START | SPACE_RESERVED_ALIGN, size, version);
        entry.ullFree = size > reserved ? size - reserved : 0;
    }
    *ppSizes = sizes.release();
    return count;
}
