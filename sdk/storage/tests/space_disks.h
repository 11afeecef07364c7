// Disks, md arrays and pool meta areas of storage spaces for the tests of
// super blocks, the space map rebuild and space deletion.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "terv_space_block.h"
#include "tlibc_szlist.h"
#include "txm_md_model.h"
#include "txm_test.h"

namespace space_disks {

constexpr size_t kDiskBytes = 64 * 1024;

// A RAID model whose sda to sdh sit in internal bays, with the storage
// tools' stand-ins.
inline void PlaceMachine()
{
    txmtest::PlaceStorageTools();
    txmtest::InstallGetKeyValue();
    txmtest::WriteFile("/etc.defaults/tervinfo.conf",
                       "supportraid=\"yes\"\nsupportsas=\"no\"\nusbportcfg=\"0x100000\"\n"
                       "internalportcfg=\"0xff\"\n");
}

inline void PlaceDisks(const std::vector<std::string> &disks)
{
    for (const auto &d : disks) txmtest::WriteFile(d, std::string(kDiskBytes, '\0'));
}

// A RAID 1 on partition part of the disks, members in sync; each member's
// superblock names the array's UUID "uuid-md<number>".
inline void AddMirror(txmtest::MdModel &md, int number, const std::vector<std::string> &disks, int part)
{
    txmtest::MdArray a;
    a.number = number;
    a.kernelLevel = 1;
    a.raidDisks = static_cast<int>(disks.size());
    a.activeDisks = a.raidDisks;
    a.sizeBytes = 1 << 30;
    a.componentKiB = 1 << 20;
    std::vector<txmtest::MdMember> members;
    for (const auto &d : disks) {
        std::string name = d + std::to_string(part);
        members.push_back({name, "in_sync", std::to_string(members.size())});
        md.SetSuperblock("/dev/" + name, {{"Version", "1.2"},
                                          {"Array UUID", "uuid-md" + std::to_string(number) + " (local to host box)"},
                                          {"Raid Level", "raid1"},
                                          {"Raid Devices", std::to_string(disks.size())},
                                          {"Device Role", "Active device 0"},
                                          {"Events", "3"}});
    }
    md.AddArray(a, members);
}

inline TLIB_SZLIST *List(const std::vector<std::string> &items)
{
    TLIB_SZLIST *list = TLIBCSzListAlloc(512);
    for (const auto &i : items) TLIBCSzListPush(&list, i.c_str());
    return list;
}

inline std::vector<std::string> Items(const TLIB_SZLIST *list)
{
    std::vector<std::string> out;
    for (int i = 0; list != nullptr && i < list->nItem; ++i) out.emplace_back(TLIBCSzListGet(list, i));
    return out;
}

// A version-5 block of the type with the array UUIDs; a vgPath makes it a
// volume group's ("vg-uuid").
struct BlockFields {
    int spaceType;
    const char *reference;
    const char *desc;
    const char *vgPath;
    std::vector<std::string> uuids;
    int cacheMode = 3;
    const char *cacheUUID = "";
};

inline void WriteBlock(const std::vector<std::string> &disks, const BlockFields &fields)
{
    TERV_BLOCK *b = TERVSpaceBlockAlloc();
    strcpy(b->szMagic, TERV_BLOCK_MAGIC);
    b->version = 5;
    b->spaceType = fields.spaceType;
    strcpy(b->szReferencePath, fields.reference);
    strcpy(b->szReuseSpaceId, "reuse_1");
    strcpy(b->szDesc, fields.desc);
    b->cacheMode = fields.cacheMode;
    strcpy(b->szCacheUUID, fields.cacheUUID);
    if (fields.vgPath != nullptr) {
        b->isLVM = 1;
        strcpy(b->szVGPath, fields.vgPath);
        strcpy(b->szVGUUID, "vg-uuid");
        b->designedPVCount = static_cast<int>(fields.uuids.size());
    }
    for (const auto &u : fields.uuids) TLIBCSzListPush(&b->pRaidUUIDList, u.c_str());
    TLIB_SZLIST *list = List(disks);
    TERVSpaceDiskBlockSet(list, b);
    TLIBCSzListFree(list);
    TERVSpaceBlockFree(b);
}

inline std::string Be(uint32_t v)
{
    std::string s;
    for (int shift : {24, 16, 8, 0}) s += static_cast<char>(v >> shift);
    return s;
}

inline std::string Field(const std::string &text)
{
    std::string f(1024, '\0');
    f.replace(0, text.size(), text);
    return f;
}

// A pool meta area of version 1 with the records.
inline std::string PoolMetaArea(const std::vector<std::pair<std::string, std::string>> &records)
{
    std::string magic = "TERVALON_POOL_META_SUPER_BLOCK";
    std::string s = magic + std::string(64 - magic.size(), '\0') + Be(1) + Be(static_cast<uint32_t>(records.size()));
    for (const auto &[key, value] : records) s += Field(key) + Field(value);
    return s;
}

}  // namespace space_disks
