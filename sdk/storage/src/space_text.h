// Texts copied into the fixed fields of the space records.
#pragma once

#include <cstddef>
#include <cstring>

namespace terv_storage {

// Copies src (null: "") cut to the field of size bytes.
inline void CopyCut(char *dst, size_t size, const char *src)
{
    if (src == nullptr) src = "";
    size_t n = strnlen(src, size - 1);
    memmove(dst, src, n);
    dst[n] = '\0';
}

}  // namespace terv_storage
