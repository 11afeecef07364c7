// Small helpers of the space records: texts cut to their fields, an owned
// super block, the one write of a block.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "terv_space_block.h"
#include "tlibc_raii.h"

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
using BlockOwner = tlibc::Slot<TERV_BLOCK, TERVSpaceBlockFree>;

// The bytes at the offset with one positioned write, then synced, so that a
// reader finds the old bytes or the new ones and never fields of two
// versions. false with 0x0B00 (a short write is logged as the field writers
// log theirs) when the write is short or the sync fails.
bool WriteAt(int fd, const void *data, size_t size, off_t offset);

// A WriteAt that is undone unless kept: when the object goes before Keep(),
// the bytes it replaced are written back and a file it made longer is cut
// back, so that a reported failure (of this write, or of one that had to
// follow it) leaves the old bytes.
class BlockWrite {
public:
    BlockWrite(int fd, off_t offset) : fd_(fd), offset_(offset) {}
    ~BlockWrite();
    BlockWrite(const BlockWrite &) = delete;
    BlockWrite &operator=(const BlockWrite &) = delete;

    bool Write(const void *data, size_t size);
    void Keep() { kept_ = true; }

private:
    int fd_;
    off_t offset_;
    std::string old_;
    bool grew_ = false;  // the write reached past the end of the file
    bool tried_ = false;
    bool kept_ = false;
};

}  // namespace terv_storage
