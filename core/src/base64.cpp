// Base64 encoding into caller or static buffers, and decoding that stops at the first character out of place.
#include <array>
#include <cstdint>
#include <cstring>

#include "tlibc_base64.h"

namespace {

// Encoding indexes this alphabet directly, while decoding goes through a reverse table built from
// it at compile time. The static-buffer functions all end in the caller-buffer encoder and share
// one process-wide buffer, so each call overwrites the text that an earlier one returned.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kInvalid = 0xFF;

constexpr std::array<uint8_t, 256> MakeDecodeTable()
{
    std::array<uint8_t, 256> t{};
    // Zero cannot mark a bad character, because it is the value of 'A'; 0xFF lies outside 0 to 63.
    t.fill(kInvalid);
    for (uint8_t v = 0; v < 64; ++v) t[static_cast<uint8_t>(kAlphabet[v])] = v;
    return t;
}
constexpr std::array<uint8_t, 256> kDecode = MakeDecodeTable();

// Holds 767 groups (3068 characters) and the terminator, so at most 2301 source bytes are encoded.
constexpr size_t kStaticSize = 3072;
char gStaticBuf[kStaticSize];

}  // namespace

char TERVEncodingBase64Char(int value)
{
    // The mask lets the encoder pass a shifted group without clearing its higher bits.
    return kAlphabet[value & 0x3F];
}

int TERVEncodingBase64Encode(const void *pSrc, size_t cbSrc, char *szDst, size_t cbDst, int fStopAtNul)
{
    if (pSrc == nullptr || szDst == nullptr) return 0;
    // Zeroing the whole buffer supplies the terminator wherever the loop stops.
    memset(szDst, 0, cbDst);
    const auto *src = static_cast<const uint8_t *>(pSrc);
    size_t out = 0;
    for (size_t in = 0; in < cbSrc; in += 3) {
        if (fStopAtNul && src[in] == 0) break;
        // Four characters and the terminator must fit.
        if (cbDst - out < 5) break;
        size_t n = cbSrc - in < 3 ? cbSrc - in : 3;
        // "Man" becomes 0x4D616E, whose six-bit parts 19, 22, 5 and 46 give "TWFu"; "M" alone
        // gives "TQ==".
        uint32_t group = static_cast<uint32_t>(src[in]) << 16;
        if (n > 1) group |= static_cast<uint32_t>(src[in + 1]) << 8;
        if (n > 2) group |= src[in + 2];
        szDst[out] = TERVEncodingBase64Char(static_cast<int>(group >> 18));
        szDst[out + 1] = TERVEncodingBase64Char(static_cast<int>(group >> 12));
        szDst[out + 2] = n > 1 ? TERVEncodingBase64Char(static_cast<int>(group >> 6)) : '=';
        szDst[out + 3] = n > 2 ? TERVEncodingBase64Char(static_cast<int>(group)) : '=';
        out += 4;
    }
    // Also reached when the loop stopped early for lack of room or at a NUL.
    return 1;
}

const char *TERVEncodingBase64EncodeStatic(const void *pSrc, size_t cbSrc, int fStopAtNul)
{
    if (TERVEncodingBase64Encode(pSrc, cbSrc, gStaticBuf, kStaticSize, fStopAtNul) == 0) return nullptr;
    return gStaticBuf;
}

const char *TERVEncodingBase64EncodeStr(const void *pSrc, size_t cbSrc)
{
    return TERVEncodingBase64EncodeStatic(pSrc, cbSrc, 1);
}

const char *TERVEncodingBase64EncodeBuf(const void *pSrc, size_t cbSrc)
{
    return TERVEncodingBase64EncodeStatic(pSrc, cbSrc, 0);
}

int TERVEncodingBase64Decode(const char *szText, size_t cchText, void *pOut, size_t *pcbOut)
{
    if (szText == nullptr || pOut == nullptr || pcbOut == nullptr) return 0;
    const auto *text = reinterpret_cast<const uint8_t *>(szText);
    auto *out = static_cast<uint8_t *>(pOut);
    const size_t cap = *pcbOut;
    size_t written = 0;
    size_t pos = 0;

    // pos grows by 4 only when at least 4 characters are left, so this subtraction cannot wrap.
    while (cchText - pos > 1) {
        const size_t left = cchText - pos;
        const uint8_t v0 = kDecode[text[pos]];
        const uint8_t v1 = kDecode[text[pos + 1]];
        if (v0 == kInvalid || v1 == kInvalid || written >= cap) break;
        out[written++] = static_cast<uint8_t>(v0 << 2 | v1 >> 4);
        if (left == 2) break;

        // Padding is only accepted in the text's last group.
        if (text[pos + 2] == '=') {
            if (left == 4 && text[pos + 3] == '=') pos += 4;
            break;
        }
        const uint8_t v2 = kDecode[text[pos + 2]];
        if (v2 == kInvalid || written >= cap) break;
        // The cast drops the bits already written: for "TWFu", 22 << 4 | 5 >> 2 is 353, stored as
        // 97 ('a').
        out[written++] = static_cast<uint8_t>(v1 << 4 | v2 >> 2);
        if (left == 3) break;

        if (text[pos + 3] == '=') {
            if (left == 4) pos += 4;
            break;
        }
        const uint8_t v3 = kDecode[text[pos + 3]];
        if (v3 == kInvalid || written >= cap) break;
        out[written++] = static_cast<uint8_t>(v2 << 6 | v3);
        pos += 4;
    }
    *pcbOut = written;
    // An early break leaves pos short of the end, so the result is 0 although *pcbOut counts the
    // bytes already stored. Empty text gives 1 and no bytes.
    return pos == cchText ? 1 : 0;
}
