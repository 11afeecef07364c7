// Small helpers of the space records: texts cut to their fields, an owned
// super block.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

#include "terv_space_block.h"

namespace terv_storage {

// Copies src (null: "") cut to the field of size bytes.
inline void CopyCut(char *dst, size_t size, const char *src)
{
    if (src == nullptr) src = "";
    size_t n = strnlen(src, size - 1);
    memmove(dst, src, n);
    dst[n] = '\0';
}

// a, sep and b joined, cut to the field.
inline void CopyJoined(char *dst, size_t size, const char *a, const char *sep, const char *b)
{
    CopyCut(dst, size, (std::string(a) + sep + b).c_str());
}

// A super block freed on every way out; p is null when allocation failed.
struct BlockOwner {
    TERV_BLOCK *p;
    BlockOwner() : p(TERVSpaceBlockAlloc()) {}
    ~BlockOwner() { TERVSpaceBlockFree(p); }
    BlockOwner(const BlockOwner &) = delete;
    BlockOwner &operator=(const BlockOwner &) = delete;
};

}  // namespace terv_storage
