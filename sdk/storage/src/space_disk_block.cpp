// The super block on one disk, by version: read field by field, written whole in one positioned write.
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "space_common.h"
#include "terv_disk_path.h"
#include "terv_disk_port.h"
#include "terv_space_block.h"
#include "tlibc_byte_order.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"
#include "tlibc_szlist.h"

namespace {

constexpr int kUUIDWidth = 64;
// Where the block's area ends: no partition layout starts its first
// partition before sector 63.
constexpr off_t kBlockAreaEnd = 63 * 512;

enum class Kind { Int, Str, UUIDs };
enum class Group { Space, LVM, Raid };

// One field after the reference path: where it sits in TERV_BLOCK and
// which message names it when it cannot be moved.
struct Field {
    Kind kind;
    size_t offset;
    int width;
    Group group;
};

#define INT_FIELD(member, group) {Kind::Int, offsetof(TERV_BLOCK, member), 4, group}
#define STR_FIELD(member, group) \
    {Kind::Str, offsetof(TERV_BLOCK, member), static_cast<int>(sizeof(TERV_BLOCK::member)), group}

// Every version begins with the magic, the version word, the space type and
// the reference path; the tables give the rest in disk order.
const Field kHead[] = {
    INT_FIELD(spaceType, Group::Space),
    STR_FIELD(szReferencePath, Group::Space),
};
const Field kLVM[] = {
    INT_FIELD(isLVM, Group::LVM),
    STR_FIELD(szVGPath, Group::LVM),
    STR_FIELD(szVGUUID, Group::LVM),
    INT_FIELD(designedPVCount, Group::LVM),
};
const Field kUUIDs = {Kind::UUIDs, 0, kUUIDWidth, Group::Raid};

const Field kV1[] = {kHead[0], kHead[1], kLVM[0], kLVM[1], kLVM[2], kLVM[3]};
const Field kV2[] = {kHead[0], kHead[1], kLVM[0], kLVM[1], kLVM[2], kLVM[3], kUUIDs};
const Field kV3[] = {kHead[0], kHead[1], INT_FIELD(crossEBox, Group::Space), kLVM[0], kLVM[1], kLVM[2], kLVM[3],
                     kUUIDs};
const Field kV4[] = {kHead[0],
                     kHead[1],
                     STR_FIELD(szReuseSpaceId, Group::Space),
                     STR_FIELD(szDesc, Group::Space),
                     INT_FIELD(crossEBox, Group::Space),
                     kLVM[0],
                     kLVM[1],
                     kLVM[2],
                     kLVM[3],
                     kUUIDs};
const Field kV5[] = {kHead[0],
                     kHead[1],
                     STR_FIELD(szReuseSpaceId, Group::Space),
                     STR_FIELD(szDesc, Group::Space),
                     INT_FIELD(crossEBox, Group::Space),
                     INT_FIELD(cacheMode, Group::Space),
                     STR_FIELD(szCacheUUID, Group::Space),
                     kLVM[0],
                     kLVM[1],
                     kLVM[2],
                     kLVM[3],
                     kUUIDs};

struct Layout {
    const Field *fields;
    size_t count;
};

template <size_t N>
constexpr Layout Of(const Field (&fields)[N])
{
    return {fields, N};
}

// Index by version. A cleared block (version 0) is written as version 4.
const Layout kLayouts[] = {Of(kV4), Of(kV1), Of(kV2), Of(kV3), Of(kV4), Of(kV5)};

void LogReadGroup(Group group)
{
    static const char *const kText[] = {"failed to read space info from disk tervblock",
                                        "failed to read LVM info into disk tervblock",
                                        "failed to read RAID Count from disk tervblock"};
    syslog(LOG_ERR, "%s:%d %s", TLIBC_SRC_FILE, __LINE__, kText[static_cast<int>(group)]);
}

void LogWriteGroup(Group group)
{
    syslog(LOG_ERR, "%s:%d %s", TLIBC_SRC_FILE, __LINE__,
           group == Group::Space ? "failed to write space info into disk tervblock"
                                 : "failed to write LVM info into disk tervblock");
}

// The disk that carries the member's block; false for the boot device and
// for names whose port cannot be told.
bool MemberDisk(const char *member, char *disk, int size)
{
    DISK_PORT_TYPE port = TERVExternalDiskPortCheck(member);
    if (port == DISK_PORT_NOT_FOUND || port == DISK_PORT_BOOT ||
        TERVDiskPartitionNumRemove(member, disk, size) < 0) {
        syslog(LOG_ERR, "%s:%d bad paramters: disk path: %s", TLIBC_SRC_FILE, __LINE__, member);
        return false;
    }
    return true;
}

bool ReadUUIDs(int fd, TERV_BLOCK *block)
{
    int n = 0;
    if (TERVSpaceBlockIntRead(fd, block->version, &n) < 0) return false;
    // The list ends before the first partition: a count that runs past it
    // comes from a damaged block, not from a space.
    const off_t at = lseek(fd, 0, SEEK_CUR);
    if (at < 0 || at > kBlockAreaEnd || n < 0 || n > (kBlockAreaEnd - at) / kUUIDWidth) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_FORMAT);
        return false;
    }
    char uuid[kUUIDWidth];
    for (int i = 0; i < n; ++i) {
        if (TERVSpaceBlockStrRead(fd, uuid, sizeof(uuid)) < 0) return false;
        uuid[sizeof(uuid) - 1] = '\0';
        if (TLIBCSzListPush(&block->pRaidUUIDList, uuid) < 0) return false;
    }
    return true;
}

bool ReadField(int fd, const Field &f, TERV_BLOCK *block)
{
    char *at = reinterpret_cast<char *>(block) + f.offset;
    switch (f.kind) {
    case Kind::Int: return TERVSpaceBlockIntRead(fd, block->version, reinterpret_cast<int *>(at)) == 0;
    case Kind::Str:
        if (TERVSpaceBlockStrRead(fd, at, f.width) < 0) return false;
        at[f.width - 1] = '\0';  // a text that fills its field still ends
        return true;
    case Kind::UUIDs: return ReadUUIDs(fd, block);
    }
    return false;
}

void PutInt(std::string *out, int value)
{
    unsigned char raw[4];
    tlibc::PutBe32(raw, static_cast<uint32_t>(value));
    out->append(reinterpret_cast<const char *>(raw), sizeof(raw));
}

// Appends the field as the disk holds it: false when it cannot be had.
bool EncodeField(const Field &f, const TERV_BLOCK *block, std::string *out)
{
    const char *at = reinterpret_cast<const char *>(block) + f.offset;
    switch (f.kind) {
    case Kind::Int: PutInt(out, *reinterpret_cast<const int *>(at)); return true;
    case Kind::Str: out->append(at, static_cast<size_t>(f.width)); return true;
    case Kind::UUIDs: {
        const TLIB_SZLIST *list = block->pRaidUUIDList;
        if (list == nullptr) {
            syslog(LOG_ERR, "%s:%d bad paramters", TLIBC_SRC_FILE, __LINE__);
            return false;
        }
        // The reader's bound: the list ends before the first partition.
        const off_t at = TERV_BLOCK_OFFSET + static_cast<off_t>(out->size()) + 4;
        if (list->nItem < 0 || list->nItem > (kBlockAreaEnd - at) / kUUIDWidth) {
            syslog(LOG_ERR, "%s:%d %d RAID UUIDs do not fit the tervblock", TLIBC_SRC_FILE, __LINE__, list->nItem);
            TLIBC_ERR_SET(TLIBC_ERR_BAD_FORMAT);
            return false;
        }
        PutInt(out, list->nItem);
        for (int i = 0; i < list->nItem; ++i) {
            char uuid[kUUIDWidth] = {};
            strncpy(uuid, TLIBCSzListGet(list, i), sizeof(uuid) - 1);
            out->append(uuid, sizeof(uuid));
        }
        return true;
    }
    }
    return false;
}

// The whole block is built first and goes to the disk in one positioned
// write: a failure or a kill leaves the old block or the new one, never
// fields of both, and a failed one puts the old block back.
bool WriteDisk(const char *disk, const TERV_BLOCK *block, const Layout &layout)
{
    std::string bytes(block->szMagic, sizeof(block->szMagic));
    PutInt(&bytes, block->version);
    for (size_t i = 0; i < layout.count; ++i) {
        if (!EncodeField(layout.fields[i], block, &bytes)) {
            LogWriteGroup(layout.fields[i].group);
            syslog(LOG_ERR, "%s:%d failed to write tervblock into %s", TLIBC_SRC_FILE, __LINE__, disk);
            return false;
        }
    }
    // Read and write: a failed write puts back the block it replaced.
    tlibc::Fd fd(open(disk, O_RDWR | O_CLOEXEC));
    if (fd.get() < 0) {
        syslog(LOG_ERR, "%s:%d Failed to open path: %s, errno=%m", TLIBC_SRC_FILE, __LINE__, disk);
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return false;
    }
    terv_storage::BlockWrite write(fd.get(), TERV_BLOCK_OFFSET);
    if (!write.Write(bytes.data(), bytes.size())) {
        LogWriteGroup(Group::Space);
        syslog(LOG_ERR, "%s:%d failed to write tervblock into %s", TLIBC_SRC_FILE, __LINE__, disk);
        return false;
    }
    write.Keep();
    return true;
}

}  // namespace

int TERVSpaceDiskBlockGet(const char *szMemberPath, TERV_BLOCK *pBlock)
{
    if (szMemberPath == nullptr || pBlock == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    char disk[128];
    if (!MemberDisk(szMemberPath, disk, sizeof(disk))) return -1;
    TERVSpaceBlockReset(pBlock);
    tlibc::Fd fd(open(disk, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        syslog(LOG_ERR, "%s:%d Failed to open path: %s, errno=%m", TLIBC_SRC_FILE, __LINE__, disk);
        return -1;
    }
    if (lseek(fd.get(), TERV_BLOCK_OFFSET, SEEK_SET) != TERV_BLOCK_OFFSET) {
        syslog(LOG_ERR, "%s:%d lseek failed: %s,  msg:%m", TLIBC_SRC_FILE, __LINE__, disk);
        return -1;
    }
    if (TERVSpaceBlockStrRead(fd.get(), pBlock->szMagic, sizeof(pBlock->szMagic)) < 0) {
        syslog(LOG_ERR, "%s:%d failed to read tervblock into %s", TLIBC_SRC_FILE, __LINE__, disk);
        return -1;
    }
    if (strncmp(pBlock->szMagic, TERV_BLOCK_MAGIC, sizeof(pBlock->szMagic)) != 0) return 0;
    // The version word follows the old-block rule whatever the version.
    if (TERVSpaceBlockIntRead(fd.get(), 0, &pBlock->version) < 0) {
        syslog(LOG_ERR, "%s:%d failed to read tervblock from %s", TLIBC_SRC_FILE, __LINE__, disk);
        return -1;
    }
    if (pBlock->version == 0) return 0;
    if (pBlock->version < 0 || pBlock->version > TERV_BLOCK_VERSION_LATEST) {
        syslog(LOG_ERR, "%s:%d bad tervblock version %d of %s", TLIBC_SRC_FILE, __LINE__, pBlock->version, disk);
        return -1;
    }
    const Layout &layout = kLayouts[pBlock->version];
    for (size_t i = 0; i < layout.count; ++i) {
        if (!ReadField(fd.get(), layout.fields[i], pBlock)) {
            LogReadGroup(layout.fields[i].group);
            syslog(LOG_ERR, "%s:%d failed to read tervblock from %s", TLIBC_SRC_FILE, __LINE__, disk);
            return -1;
        }
    }
    return 1;
}

int TERVSpaceDiskBlockSet(const TLIB_SZLIST *pMembers, const TERV_BLOCK *pBlock)
{
    if (pMembers == nullptr || pBlock == nullptr || pBlock->version < 0 ||
        pBlock->version > TERV_BLOCK_VERSION_LATEST) {
        syslog(LOG_ERR, "%s:%d bad paramters", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    const Layout &layout = kLayouts[pBlock->version];
    for (int i = 0; i < pMembers->nItem; ++i) {
        char disk[128];
        if (!MemberDisk(TLIBCSzListGet(pMembers, i), disk, sizeof(disk))) return -1;
        if (!WriteDisk(disk, pBlock, layout)) return -1;
    }
    return 0;
}
