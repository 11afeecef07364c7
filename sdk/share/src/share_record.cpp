// The share record: made, freed, its status text, and its packed stored form.
#include <syslog.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>

#include "terv_share_record.h"
#include "tlibc_byte_order.h"
#include "tlibc_check.h"
#include "tlibc_str.h"

namespace {

// Builds a share record as one heap block, a TERV_SHARE head followed by its string bytes, and
// converts it to and from a little-endian stored form. Because the strings live in the record's
// own block, one free releases everything and packing can turn each pointer into an offset.
// Offsets and sizes shift by kHeadDelta on the way out and back again on the way in.
// TERVShareDBUnPack checks the stored numbers before it builds pointers from them.
constexpr int kHead = static_cast<int>(sizeof(TERV_SHARE));
// In-memory sizes exceed the stored ones by the difference of the heads.
constexpr int kHeadDelta = kHead - SHARE_PACKED_HEAD;

// The order is part of the stored format: entry i has its offset at byte 4 + 4 * i, so szName is
// at 4 and szReadList at 24. Reordering the table would load existing stored values into the wrong
// fields.
char *TERV_SHARE::*const kStrings[] = {&TERV_SHARE::szName,         &TERV_SHARE::szComment,
                                       &TERV_SHARE::szPath,         &TERV_SHARE::szInvalidUsers,
                                       &TERV_SHARE::szWriteList,    &TERV_SHARE::szReadList};

// Null counts as length 0, so TERVShareAlloc treats a missing optional string like an empty one.
size_t Len(const char *text)
{
    return text == nullptr ? 0 : strlen(text);
}

}  // namespace

int ShareStatusString(uint32_t flags, char *szBuf, size_t cbBuf)
{
    if (!TLIBC_ARG_CHECK_QUIET(szBuf != nullptr && cbBuf > 0)) return -1;
    // Both encryption bits together give "encrypt", SHARE_ENCRYPTED without the lock bit gives
    // "decrypt". A short buffer receives a cut but terminated word.
    const uint32_t status = flags & 0x00F;
    const char *word = status == 0                                    ? "normal"
                       : status == (SHARE_ENCRYPTED | SHARE_ENC_LOCKED) ? "encrypt"
                       : status == SHARE_ENCRYPTED                      ? "decrypt"
                                                                        : "other";
    snprintf(szBuf, cbBuf, "%s", word);
    return 0;
}

TERV_SHARE *TERVShareAlloc(const TERV_SHARE *t)
{
    // Each string becomes one smb.conf line: a line break would forge keys,
    // and a final backslash on the path, which is written bare, would join
    // the next line onto it.
    if (t == nullptr || t->szName == nullptr || t->szPath == nullptr || t->fType < 0 || t->fBrowseable < 0 ||
        t->ftpDisable < 0 || tlibc::HasLineBreak(t->szComment) || tlibc::HasLineBreak(t->szPath) ||
        std::string_view(t->szPath).ends_with('\\') ||
        tlibc::HasLineBreak(t->szInvalidUsers) || tlibc::HasLineBreak(t->szWriteList) ||
        tlibc::HasLineBreak(t->szReadList)) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return nullptr;
    }
    if (!BlTLIBIsShareName(t->szName)) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_SHARE_NAME);
        return nullptr;
    }
    if (t->szPath[0] != '/') {
        TLIBC_ERR_SET(TLIBC_ERR_PATH_NOT_USABLE);
        return nullptr;
    }
    // Empty strings take no room. With name "a", path "/v" and the rest empty, size is kHead + 2 +
    // 3.
    size_t size = kHead;
    for (auto field : kStrings) {
        const size_t len = Len(t->*field);
        if (len > 0) size += len + 1;
    }
    // The size ends up in the int fields cbAlloc and cbData, so it is capped well below INT32_MAX.
    if (size > INT32_MAX / 2) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return nullptr;
    }
    auto *block = static_cast<char *>(calloc(1, size));
    if (block == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    auto *share = reinterpret_cast<TERV_SHARE *>(block);
    // Empty fields all point at this byte, the terminator of the first non-empty string copied.
    // There is at least one, since the path starts with '/'.
    char *const last = block + size - 1;
    char *end = block + size;
    for (auto field : kStrings) {
        const size_t len = Len(t->*field);
        if (len == 0) {
            share->*field = last;
            continue;
        }
        // Strings fill the block from its end downwards in table order. In the five-byte example
        // the name lands at kHead + 3 and the path at kHead, which uses the area up exactly.
        end -= len + 1;
        memcpy(end, t->*field, len + 1);
        share->*field = end;
    }
    share->fType = t->fType;
    share->fBrowseable = t->fBrowseable;
    share->ftpDisable = t->ftpDisable;
    share->flags = t->flags;
    share->lenEncKey = t->lenEncKey;
    share->cbAlloc = share->cbData = static_cast<int>(size);
    return share;
}

void TERVShareFree(TERV_SHARE *pShare)
{
    free(pShare);
}

void *TERVShareDBPack(const TERV_SHARE *pShare)
{
    if (pShare == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return nullptr;
    }
    // The whole area behind the head is copied, so every string must point into this same block; a
    // pointer from elsewhere would give a meaningless offset. The first four bytes of the result
    // stay zero, and the caller owns the result.
    const int cbStrings = pShare->cbAlloc - kHead;
    const size_t total = static_cast<size_t>(SHARE_PACKED_HEADER + cbStrings);
    auto *out = static_cast<unsigned char *>(calloc(1, total));
    if (out == nullptr) {
        syslog(LOG_ERR, "%s:%d errno=%d/%m, malloc failed.\n", TLIBC_SRC_FILE, __LINE__, errno);
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    const char *base = reinterpret_cast<const char *>(pShare);
    for (size_t i = 0; i < std::size(kStrings); ++i) {
        // A string directly behind the head, at distance kHead, is stored as SHARE_PACKED_HEAD.
        const long offset = (pShare->*kStrings[i] - base) - kHeadDelta;
        tlibc::PutLe32(out + 4 + 4 * i, static_cast<uint32_t>(offset));
    }
    tlibc::PutLe32(out + 28, static_cast<uint32_t>(pShare->fType));
    tlibc::PutLe32(out + 32, static_cast<uint32_t>(pShare->fBrowseable));
    tlibc::PutLe32(out + 36, static_cast<uint32_t>(pShare->ftpDisable));
    tlibc::PutLe32(out + 40, pShare->flags);
    tlibc::PutLe32(out + 44, static_cast<uint32_t>(total));
    tlibc::PutLe32(out + 48, static_cast<uint32_t>(pShare->cbData - kHeadDelta));
    tlibc::PutLe32(out + 52, static_cast<uint32_t>(pShare->lenEncKey));
    memcpy(out + SHARE_PACKED_HEADER, base + kHead, static_cast<size_t>(cbStrings));
    return out;
}

int TERVShareDBUnPack(const void *pPacked, TERV_SHARE **ppShare)
{
    if (pPacked == nullptr || ppShare == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    const auto *in = static_cast<const unsigned char *>(pPacked);
    // The lower bound on total is tested first below: it keeps total - 4 from wrapping and stops
    // the read of the last byte for a total out of range.
    const uint32_t total = tlibc::GetLe32(in + 44);
    const uint32_t cbData = tlibc::GetLe32(in + 48);
    // A stored value comes from a file any process may write: every offset
    // must name a string that ends inside the block, whose last byte is NUL.
    bool sound = total > SHARE_PACKED_HEADER && total < INT32_MAX / 2 && cbData >= SHARE_PACKED_HEAD &&
                 cbData <= total - 4 && in[total - 1] == '\0';
    for (size_t i = 0; sound && i < std::size(kStrings); ++i) {
        const uint32_t offset = tlibc::GetLe32(in + 4 + 4 * i);
        sound = offset >= SHARE_PACKED_HEAD && offset < total - 4;
    }
    if (!sound) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_FORMAT);
        return -1;
    }
    const size_t cbStrings = total - SHARE_PACKED_HEADER;
    // A record already in *ppShare serves as the buffer, and null starts from size 0. The block
    // may move, so *ppShare is written back on success and on failure alike.
    void *block = *ppShare;
    size_t cbAlloc = block == nullptr ? 0 : static_cast<size_t>((*ppShare)->cbAlloc);
    if (TLIBCCheckAndRealloc(&block, &cbAlloc, kHead + cbStrings) != 0) {
        *ppShare = static_cast<TERV_SHARE *>(block);
        syslog(LOG_ERR, "%s:%d TLIBCCheckAndRealloc failed. terverr=0x%04X", TLIBC_SRC_FILE, __LINE__, TLIBCErrGet());
        return -1;
    }
    auto *share = static_cast<TERV_SHARE *>(block);
    char *base = static_cast<char *>(block);
    memcpy(base + kHead, in + SHARE_PACKED_HEADER, cbStrings);
    // The reverse of packing: offset SHARE_PACKED_HEAD becomes base + kHead. This has to follow
    // the reallocation, because the pointers depend on the final base.
    for (size_t i = 0; i < std::size(kStrings); ++i)
        share->*kStrings[i] = base + tlibc::GetLe32(in + 4 + 4 * i) + kHeadDelta;
    share->fType = static_cast<int>(tlibc::GetLe32(in + 28));
    share->fBrowseable = static_cast<int>(tlibc::GetLe32(in + 32));
    share->ftpDisable = static_cast<int>(tlibc::GetLe32(in + 36));
    share->flags = tlibc::GetLe32(in + 40);
    share->cbAlloc = static_cast<int>(cbAlloc);
    share->cbData = static_cast<int>(cbData) + kHeadDelta;
    share->lenEncKey = static_cast<int>(tlibc::GetLe32(in + 52));
    *ppShare = share;
    return 0;
}
