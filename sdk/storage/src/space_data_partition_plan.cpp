// Planning the data partitions of a new or expanded space's disks: per disk, or in slices across them.
#include <syslog.h>

#include <cstdlib>
#include <vector>

#include "storage_args.h"
#include "terv_partition.h"
#include "terv_raid.h"
#include "terv_space.h"
#include "terv_space_block.h"
#include "terv_space_plan.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"
#include "tlibc_szlist.h"

namespace {

// Turns a disk request into a list of nodes, where a node is a partition number, a size and the
// disks that get it. The device type picks the plan type first; then the disks are measured, and
// either partition 3 or the whole disk is planned, or the free space is cut into slices. The
// slicing works on the ullFree fields of the measured disks and uses them up as it goes, so the
// expansion path must set them before it cuts. Nodes gather under an owner that frees them on
// failure, and the caller's outputs are written only at the end.
constexpr uint64_t kCylinder = 16065;
// A disk with no more than this left takes no further slice.
constexpr uint64_t kSmallFree = 0x1FFFFF;

using Ull = unsigned long long;

// x rounded down to whole cylinders and then to a multiple of 32, less the
// base; 0 when nothing is left beyond the base (never a wrapped size).
uint64_t Align(uint64_t x, uint64_t base)
{
    // For x = 100000 and base = 100: six whole cylinders are 96390, the multiple of 32 below that
    // is 96384, and 96284 is returned. The base comes off last, so the result itself need not be a
    // multiple of 32.
    uint64_t rounded = (x - x % kCylinder) & ~31ULL;
    return rounded > base ? rounded - base : 0;
}

using PlanOwner = tlibc::Slot<SPACE_PARTITION_LIST, TERVSpacePartitionListFree>;

// The sizes of a disk list, as TERVSpaceDiskSizeEnum measures them.
struct DiskSizes : tlibc::Slot<SPACE_DISK_SIZE, free> {
    // Holds the result of the last Measure, which is negative when the measuring failed; loop over
    // p only after checking for that.
    int count = 0;
    int Measure(const TLIB_SZLIST *disks, int version)
    {
        count = TERVSpaceDiskSizeEnum(disks, version, &p);
        return count;
    }
};

// A node of the number and size, or null (logged with the caller's text).
SPACE_PARTITION_LIST *NewNode(int partNo, uint64_t size, const char *failure, int line)
{
    // The node belongs to nobody yet: the caller has to put it into a list or an owner before its
    // next step that can fail. The line is passed in so that the log names the place of the call.
    SPACE_PARTITION_LIST *node = TERVSpacePartitionListAlloc();
    if (node == nullptr) {
        syslog(LOG_ERR, failure, TLIBC_SRC_FILE, line, TLIBCErrGet());
        return nullptr;
    }
    node->partNo = partNo;
    node->ullSize = size;
    return node;
}

bool AddDisk(SPACE_PARTITION_LIST *node, const char *disk)
{
    // The address of the list pointer is handed over, so that the push can store a list there.
    return TLIBCSzListPush(&node->pDisks, disk) >= 0;
}

void LogPlan(const SPACE_PARTITION_LIST *plan)
{
    // A null plan logs nothing, and a node without a disk list logs just its number and size.
    for (; plan != nullptr; plan = plan->pNext) {
        syslog(LOG_DEBUG, "%s:%d part no: %d, PartSize: %llu", TLIBC_SRC_FILE, __LINE__, plan->partNo,
               static_cast<Ull>(plan->ullSize));
        for (int i = 0; plan->pDisks != nullptr && i < plan->pDisks->nItem; ++i) {
            syslog(LOG_DEBUG, "%s:%d disk: %s", TLIBC_SRC_FILE, __LINE__, TLIBCSzListGet(plan->pDisks, i));
        }
    }
}

int MinDisksPerSlice(int redundancy)
{
    // CutLogicalSlices stops once fewer disks than this still have free space: 2 for one redundant
    // disk, 4 for two. Another redundancy is an error, not a plan without redundancy.
    if (redundancy == 1) return 2;
    if (redundancy == 2) return 4;
    syslog(LOG_ERR, "%s:%d redundant disk count (%d) should be 1 or 2", TLIBC_SRC_FILE, __LINE__, redundancy);
    syslog(LOG_ERR, "%s:%d No redundant disk specified", TLIBC_SRC_FILE, __LINE__);
    TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
    return -1;
}

// Cuts the free space of the disks into logical slices from partition
// number partNo on: the space's disks first, then the new ones. Each slice
// is as large as the smallest free space left and goes across every disk
// that still has some, while enough disks for the redundancy remain. The
// slices are appended to the plan. 0, or -1.
int CutLogicalSlices(int partNo, int redundancy, SPACE_DISK_SIZE *spaceDisks, int spaceCount,
                     SPACE_DISK_SIZE *newDisks, int newCount, SPACE_PARTITION_LIST **ppPlan)
{
    if (partNo <= 0 || spaceCount < 0 || newCount < 0 || ppPlan == nullptr) return TERV_BAD_PARAMETERS();
    // Pointers into the callers' arrays, not copies: what is cut here is taken from the ullFree
    // the caller sees afterwards. Full disks are left out, so that total counts only disks that
    // can give something.
    std::vector<SPACE_DISK_SIZE *> disks;
    for (int i = 0; i < spaceCount; ++i) {
        if (spaceDisks[i].ullFree > 0) disks.push_back(&spaceDisks[i]);
    }
    for (int i = 0; i < newCount; ++i) {
        if (newDisks[i].ullFree > 0) disks.push_back(&newDisks[i]);
    }
    const int total = static_cast<int>(disks.size());
    syslog(LOG_ERR, "%s:%d space disk=%d, new disk=%d, cTotalDisk=%d", TLIBC_SRC_FILE, __LINE__, spaceCount,
           newCount, total);
    // No free space is a success without slices; the plan stays as it was.
    if (total == 0) return 0;

    SPACE_RESERVED_REQ gapReq{SPACE_RESERVED_GAP, 0, nullptr};
    // The reserved gap is taken off every slice through Align, while the disks are charged for the
    // space before that deduction.
    const uint64_t gap = TERVSpaceDiskReservedSizeGet(&gapReq);
    // The slices are collected apart from the plan, so that a failure halfway frees them and
    // leaves the caller's plan without a part of them.
    PlanOwner slices;

    // One disk gets a single slice over all its free space, whatever the redundancy says: neither
    // the minimum number of disks nor the small-space limit applies here.
    if (total == 1) {
        // A size of 0 would mean "the rest of the disk": too little room
        // gives no slice at all.
        uint64_t size = Align(disks[0]->ullFree, gap);
        if (size == 0) return 0;
        SPACE_PARTITION_LIST *node =
            NewNode(partNo, size, "%s:%d failed to allocate for partition list, errno=%X", __LINE__);
        if (node == nullptr) return -1;
        TERVSpacePartitionListPush(&slices.p, node);
        if (!AddDisk(node, disks[0]->szName)) return -1;
        disks[0]->ullFree = 0;
        TERVSpacePartitionListPush(ppPlan, slices.Release());
        return 0;
    }

    const int minimum = MinDisksPerSlice(redundancy);
    if (minimum < 0) return -1;
    // Kept equal to the number of disks whose ullFree is not 0; the places below that set one to 0
    // or bring it there must count it down. Example with redundancy 1 and free space of 4, 8 and 8
    // million sectors: the first slice takes 4 million from all three, the second takes 4 million
    // from the two larger ones, and then remaining is 0.
    int remaining = total;
    while (remaining >= minimum) {
        for (SPACE_DISK_SIZE *d : disks) {
            syslog(LOG_DEBUG, "%s:%d disk: %s, unalloc: %llu", TLIBC_SRC_FILE, __LINE__, d->szName,
                   static_cast<Ull>(d->ullFree));
            // Testing for more than 0 keeps a disk that is already used up from being counted down
            // a second time. A disk with 2097151 sectors left is dropped here, one with 2097152
            // still takes part.
            if (d->ullFree > 0 && d->ullFree <= kSmallFree) {
                d->ullFree = 0;
                --remaining;
            }
        }
        // Dropping small disks may have left too few for the redundancy, so the minimum is tested
        // again before a slice is cut.
        if (remaining < minimum) break;

        uint64_t smallest = 0;
        for (const SPACE_DISK_SIZE *d : disks) {
            if (d->ullFree > 0 && (smallest == 0 || d->ullFree < smallest)) smallest = d->ullFree;
        }
        if (smallest == 0) break;
        uint64_t size = Align(smallest, gap);
        // The disks left here have more than 2097151 sectors, so this happens only when the gap
        // takes up all of the rounded space. A node of size 0 must not enter the plan, as it would
        // be read as the rest of the disk.
        if (size == 0) {
            syslog(LOG_ERR, "%s:%d failed to caculate reserved size %llu", TLIBC_SRC_FILE, __LINE__,
                   static_cast<Ull>(smallest));
            TLIBC_ERR_SET(TLIBC_ERR_FAILED);
            return -1;
        }
        SPACE_PARTITION_LIST *node =
            NewNode(partNo, size, "%s:%d failed to allocate for partition list, errno=%X", __LINE__);
        if (node == nullptr) return -1;
        // In the list before the disks are added, so that the owner frees the node when AddDisk
        // fails.
        TERVSpacePartitionListPush(&slices.p, node);
        for (SPACE_DISK_SIZE *d : disks) {
            if (d->ullFree == 0) continue;
            syslog(LOG_DEBUG, "%s:%d Free disk: %s (unalloc: %llu, smallest: %llu, cUnallocDisk: %d)",
                   TLIBC_SRC_FILE, __LINE__, d->szName, static_cast<Ull>(d->ullFree), static_cast<Ull>(smallest),
                   remaining);
            // The full smallest space is charged, not the aligned size, so the rounding loss and
            // the gap are not offered again to the next slice. It cannot wrap, since no disk in
            // this loop has less. At least the smallest disk reaches 0, which makes the outer loop
            // end.
            d->ullFree -= smallest;
            if (!AddDisk(node, d->szName)) return -1;
            if (d->ullFree == 0) --remaining;
        }
        syslog(LOG_DEBUG, "%s:%d [first] partNo: %d, sectors: %llu", TLIBC_SRC_FILE, __LINE__, partNo,
               static_cast<Ull>(size));
        ++partNo;
    }
    // Reached with no slices when every round was stopped by too few disks; that too is a success.
    if (slices.p != nullptr) TERVSpacePartitionListPush(ppPlan, slices.Release());
    return 0;
}

// Plan types 1 and 3: partition 3, or the whole disk, on every disk.
int PlanPerDisk(const SPACE_DISK_INIT_REQ *req, int version, int type, SPACE_PARTITION_LIST **ppPlan)
{
    // The level decides between one node per disk and one node for all disks. With free space of
    // 100, 80 and 120, RAID 0 gives three nodes of those sizes, while a mirrored level gives one
    // node of size 80 that names all three disks. Nodes already pushed when a later step fails are
    // freed by the caller's plan owner.
    if (req->pLevel == nullptr) return TERV_BAD_PARAMETERS();
    DiskSizes sizes;
    if (sizes.Measure(req->pDisks, version) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to enum disk size", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    // Partition number -1 marks a node that stands for the whole disk.
    const int partNo = type == SPACE_PLAN_PRIMARY ? 3 : -1;
    const char *allocFailure = "%s:%d failed to allocate for partition list, errno=%X";
    const int level = *req->pLevel;
    if (level == RAID_LEVEL_0 || level == RAID_LEVEL_LINEAR) {
        // Striped or joined disks each give all they have.
        for (int i = 0; i < sizes.count; ++i) {
            SPACE_PARTITION_LIST *node = NewNode(partNo, sizes.p[i].ullFree, allocFailure, __LINE__);
            if (node == nullptr) return -1;
            TERVSpacePartitionListPush(ppPlan, node);
            if (!AddDisk(node, sizes.p[i].szName)) return -1;
        }
    } else {
        const SPACE_DISK_SIZE *smallest = nullptr;
        for (int i = 0; i < sizes.count; ++i) {
            const SPACE_DISK_SIZE &d = sizes.p[i];
            // Disks without free space are passed over, since a smallest size of 0 would leave
            // nothing to plan.
            if (d.ullFree > 0 && (smallest == nullptr || d.ullFree < smallest->ullFree)) smallest = &d;
        }
        uint64_t size = 0;
        // Partition 3 takes the free space of the chosen disk, a whole-disk plan its full size.
        if (smallest != nullptr) size = type == SPACE_PLAN_PRIMARY ? smallest->ullFree : smallest->ullSize;
        if (size == 0) {
            syslog(LOG_ERR, "%s:%d failed to get smallest size of disks", TLIBC_SRC_FILE, __LINE__);
            TLIBC_ERR_SET(TLIBC_ERR_NO_SPACE);
            return -1;
        }
        SPACE_PARTITION_LIST *node = NewNode(partNo, size, allocFailure, __LINE__);
        if (node == nullptr) return -1;
        TERVSpacePartitionListPush(ppPlan, node);
        for (int i = 0; i < sizes.count; ++i) {
            if (!AddDisk(node, sizes.p[i].szName)) return -1;
        }
    }
    // Only the striped and joined levels can get here with an empty plan, when no disk was
    // measured; the other levels have failed above. The result is still 0, so a caller can receive
    // a null plan with success.
    if (*ppPlan == nullptr) syslog(LOG_ERR, "%s:%d null partlist", TLIBC_SRC_FILE, __LINE__);
    return 0;
}

int PlanNewHybrid(const SPACE_DISK_INIT_REQ *req, int version, SPACE_PARTITION_LIST **ppPlan)
{
    DiskSizes sizes;
    if (sizes.Measure(req->pDisks, version) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to enum disk size: %d", TLIBC_SRC_FILE, __LINE__, sizes.count);
        return -1;
    }
    // Logical partitions start at number 5. There are no space disks yet, so the first array is
    // null with a count of 0 and is never read.
    if (CutLogicalSlices(5, req->hybridRedundancy, nullptr, 0, sizes.p, sizes.count, ppPlan) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to decide logical partition from free space, disk count=%d", TLIBC_SRC_FILE,
               __LINE__, sizes.count);
        return -1;
    }
    return 0;
}

// What lies beyond sector `end` on a disk, or 0 when the disk ends before it.
uint64_t FreeBeyond(const SPACE_DISK_SIZE &disk, uint64_t end)
{
    // The end is the last used sector, hence the extra 1: with ullAligned 1000 and end 899,
    // sectors 900 to 999 are left, which is 100. The comparison comes first because the unsigned
    // subtraction would wrap.
    return disk.ullAligned > end ? disk.ullAligned - end - 1 : 0;
}

// New disks of a hybrid space get the partitions its arrays use; what is
// left beyond them on all disks becomes new slices.
int PlanExpandHybrid(const SPACE_DISK_INIT_REQ *req, int version, SPACE_PARTITION_LIST **ppPlan)
{
    const SPACE_INFO *space = req->pSpace;
    SPACE_PART_EXTENT *rawExtents = nullptr;
    // On success the count is at least 1, which the accesses to the last extent further down rely
    // on.
    int extentCount = TERVSpaceDiskDataPartitionLayoutGet(space, &rawExtents);
    if (extentCount < 0) {
        syslog(LOG_ERR, "%s:%d Failed to get partition layout of '%s'", TLIBC_SRC_FILE, __LINE__, space->szPath);
        return -1;
    }
    tlibc::HeapPtr<SPACE_PART_EXTENT> extents(rawExtents);
    for (int i = 0; i < extentCount; ++i) {
        syslog(LOG_DEBUG, "%s:%d PartNo: %d, PartSize: %llu", TLIBC_SRC_FILE, __LINE__, extents.get()[i].partNo,
               static_cast<Ull>(extents.get()[i].ullSize));
    }
    DiskSizes newDisks;
    if (newDisks.Measure(req->pDisks, version) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to enum disk size", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    for (int i = 0; i < newDisks.count; ++i) {
        syslog(LOG_ERR, "%s:%d disk path: %s, disk size: %llu", TLIBC_SRC_FILE, __LINE__, newDisks.p[i].szName,
               static_cast<Ull>(newDisks.p[i].ullAligned));
    }

    for (int slot = 0; slot < extentCount; ++slot) {
        const SPACE_PART_EXTENT &extent = extents.get()[slot];
        SPACE_PARTITION_LIST *node =
            NewNode(extent.partNo, extent.ullSize, "%s:%d failed to allocate for partition list", __LINE__);
        if (node == nullptr) return -1;
        // Owns the node until it is pushed, so that a failing AddDisk, or a node that no disk is
        // large enough for, frees it.
        PlanOwner owner;
        owner.p = node;
        for (int i = 0; i < newDisks.count; ++i) {
            SPACE_DISK_SIZE &disk = newDisks.p[i];
            // Overwritten for each extent, so after the last slot it holds what lies beyond the
            // last array partition. CutLogicalSlices later takes exactly this value for the new
            // disks.
            disk.ullFree = FreeBeyond(disk, extent.ullEnd);
            // A disk that ends before this extent does is not given the partition. It may still
            // get the partitions that end earlier.
            if (disk.ullAligned > extent.ullEnd && !AddDisk(node, disk.szName)) return -1;
        }
        if (node->pDisks->nItem > 0) TERVSpacePartitionListPush(ppPlan, owner.Release());
    }
    LogPlan(*ppPlan);

    const uint64_t lastEnd = extents.get()[extentCount - 1].ullEnd;
    tlibc::SzList spaceList(TLIBCSzListAlloc(128));
    DiskSizes spaceDisks;
    if (spaceList.p == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to alloc space disks, errno=0x%X", TLIBC_SRC_FILE, __LINE__, TLIBCErrGet());
        syslog(LOG_ERR, "%s:%d Failed to enum disk size", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    if (TERVSpaceDiskEnum(space, &spaceList.p) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to enum disk of space '%s'", TLIBC_SRC_FILE, __LINE__, space->szPath);
        syslog(LOG_ERR, "%s:%d Failed to enum disk size", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    if (spaceDisks.Measure(spaceList.p, version) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to enum disk size", TLIBC_SRC_FILE, __LINE__);
        syslog(LOG_ERR, "%s:%d Failed to enum disk size", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    for (int i = 0; i < spaceDisks.count; ++i) {
        SPACE_DISK_SIZE &disk = spaceDisks.p[i];
        // The measured free space is replaced by the room behind the last extent, so that old and
        // new disks are cut from the same starting point.
        disk.ullFree = FreeBeyond(disk, lastEnd);
        syslog(LOG_ERR, "%s:%d disk path: %s, unalloc sectors: %llu", TLIBC_SRC_FILE, __LINE__, disk.szName,
               static_cast<Ull>(disk.ullFree));
    }

    if (space->devType == SPACE_DEV_HYBRID) {
        // The new slices continue the numbering: when the last array partition is 6, they start at
        // 7. They are appended after the nodes for the existing partitions, with the redundancy
        // taken from the space and not from the request.
        int startPartNo = extents.get()[extentCount - 1].partNo + 1;
        syslog(LOG_ERR, "%s:%d startPartNo: %d", TLIBC_SRC_FILE, __LINE__, startPartNo);
        if (CutLogicalSlices(startPartNo, space->hybridRedundancy, spaceDisks.p, spaceDisks.count, newDisks.p,
                             newDisks.count, ppPlan) < 0) {
            syslog(LOG_ERR, "%s:%d Failed to decide logical partition from unallocated space, disk count=%d",
                   TLIBC_SRC_FILE, __LINE__, spaceDisks.count);
            return -1;
        }
        LogPlan(*ppPlan);
    }
    return 0;
}

}  // namespace

int TERVSpaceDiskDataPartitionTypeGet(int devType, const RAID_INFO *pRaid, int *pType)
{
    // The choice rests on the device type alone; for type 5 the RAID record must be there but is
    // not looked into. On failure the output is not written.
    if (pType == nullptr) return TERV_BAD_PARAMETERS();
    switch (devType) {
    case 4:
        *pType = SPACE_PLAN_WHOLE;
        return 0;
    case 5:
        if (pRaid == nullptr) {
            syslog(LOG_ERR, "%s:%d Failed to decide data partition layout type: errno=no RAID info", TLIBC_SRC_FILE,
                   __LINE__);
            TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
            return -1;
        }
        *pType = SPACE_PLAN_PRIMARY;
        return 0;
    case SPACE_DEV_HYBRID:
        *pType = SPACE_PLAN_HYBRID;
        return 0;
    default:
        *pType = SPACE_PLAN_PRIMARY;
        return 0;
    }
}

int TERVSpaceDiskDataPartitionPlan(const SPACE_DISK_INIT_REQ *pReq, SPACE_PARTITION_LIST **ppPlan, int *pType)
{
    // An empty disk list is refused here, before anything is measured. The outputs are set
    // together at the end, so after a failure the caller has no plan to free; after a success the
    // plan belongs to the caller.
    if (pReq == nullptr || pReq->pDisks == nullptr || pReq->pDisks->nItem <= 0 || ppPlan == nullptr ||
        pType == nullptr) {
        return TERV_BAD_PARAMETERS();
    }
    int type = 0;
    if (TERVSpaceDiskDataPartitionTypeGet(pReq->devType, pReq->pRaid, &type) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to get disk data partition type", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    int version = 0;
    // The layout version decides how the disks are measured: it is taken from the disks of the
    // request when asked for, otherwise from the general setting.
    int got = pReq->layoutFromDisks ? TERVPartitionLayoutGetByDisk(pReq->pDisks, &version)
                                    : TERVPartitionLayoutVersionGet(&version);
    if (got < 0) {
        syslog(LOG_ERR, "%s:%d Failed to get layout partition, errno=0x%X", TLIBC_SRC_FILE, __LINE__,
               TLIBCErrGet());
        return -1;
    }

    PlanOwner plan;
    // Stays -1 for a type that neither branch handles, so that an unknown type is reported as a
    // failure.
    int rc = -1;
    if (type == SPACE_PLAN_PRIMARY || type == SPACE_PLAN_WHOLE) {
        rc = PlanPerDisk(pReq, version, type, &plan.p);
    } else if (type == SPACE_PLAN_HYBRID) {
        rc = pReq->pSpace == nullptr ? PlanNewHybrid(pReq, version, &plan.p)
                                     : PlanExpandHybrid(pReq, version, &plan.p);
    }
    if (rc < 0) {
        syslog(LOG_ERR, "%s:%d failed to decide partition layout: %d", TLIBC_SRC_FILE, __LINE__, type);
        return -1;
    }
    *ppPlan = plan.Release();
    *pType = type;
    return 0;
}
