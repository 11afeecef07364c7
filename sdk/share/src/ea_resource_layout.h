// Byte positions of the resource stream file: a small AppleDouble version 2
// file with a Finder Info entry and a resource fork entry. Big-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace terv_share {

constexpr uint32_t kAdMagic = 0x00051607;
constexpr uint32_t kAdVersion1 = 0x00010000;
constexpr uint32_t kAdVersion2 = 0x00020000;
constexpr size_t kAdHeaderSize = 26;  // magic, version, filler, entry count
constexpr size_t kAdOffVersion = 4;
constexpr size_t kAdOffFiller = 8;
constexpr size_t kAdOffEntryCount = 24;
constexpr size_t kAdDescSize = 12;    // id, offset, length

constexpr uint32_t kAdIdResourceFork = 2;
constexpr uint32_t kAdIdFinderInfo = 9;
constexpr uint32_t kAdIdAfpFileInfo = 14;

constexpr uint32_t kResFinderInfoOffset = 50;
constexpr uint32_t kResFinderInfoLen = 32;
constexpr uint32_t kResForkOffset = 82;
// Without a fork the file ends with two zero bytes at the fork's offset.
constexpr size_t kResHeaderSize = 84;

}  // namespace terv_share
