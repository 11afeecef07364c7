// The byte size of a block device, shared by the disk size and existence
// tests.
#pragma once

#include <cstdint>

namespace terv_disk {

enum class BlockSize {
    kOk,
    kAbsent,      // the open failed with ENXIO: no device behind the node
    kOpenFailed,
    kNoAnswer,    // the size request failed
};

// Opens the path read-only, asks its size and closes it again. The log lines
// carry the caller's file and line; a null file logs nothing.
BlockSize BlockSizeRead(const char *szDevPath, uint64_t *pBytes, const char *file, int line);

// The same as 1, 0 for an absent device, or -1 with 0x0900 (open) or 0x6C00
// (size request).
int BlockSizeGet(const char *szDevPath, uint64_t *pBytes, const char *file, int line);

}  // namespace terv_disk
