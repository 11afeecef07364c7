// Byte positions of the stream file's header, shared by its reader and
// its writer.
#pragma once

#include <cstdint>

namespace terv_share {

constexpr uint32_t kEASHeaderSize = 120;
constexpr uint32_t kEASOffMagic = 0;
constexpr uint32_t kEASOffVersion = 4;
constexpr uint32_t kEASOffFiller = 8;
constexpr uint32_t kEASOffEntryCount = 24;
constexpr uint32_t kEASOffDescs = 26;  // two of 12 bytes
constexpr uint32_t kEASOffFinderInfo = 50;
constexpr uint32_t kEASOffPad = 82;
constexpr uint32_t kEASOffAttrMagic = 84;
constexpr uint32_t kEASOffDebugTag = 88;
constexpr uint32_t kEASOffTotalSize = 92;
constexpr uint32_t kEASOffDataStart = 96;
constexpr uint32_t kEASOffDataLength = 100;
constexpr uint32_t kEASOffReserved = 104;
constexpr uint32_t kEASOffAttrFlags = 116;
constexpr uint32_t kEASOffAttrCount = 118;
constexpr uint32_t kEASFinderInfoLen = 32;
constexpr uint32_t kEASEntryHeadLen = 11;  // offset, length, flags, name length

// Bytes an entry with a name of nameLen bytes (with its zero) occupies.
constexpr uint32_t EASEntrySize(uint32_t nameLen)
{
    return (nameLen + 14) & ~3u;
}

}  // namespace terv_share
