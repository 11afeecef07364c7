// What the SMART pages hold: identify strings, checksums and the temperature attributes.
#include <cctype>
#include <cstring>

#include "terv_smart.h"

namespace {

// Decodes pages already read from a drive and sends nothing itself. Identify text is unswapped and
// trimmed, a checksum is a byte sum, and both temperature getters search the attribute table
// through RawByte0Of.
constexpr int kIdentifyTextMax = 64;
constexpr int kAttributesOffset = 2;  // behind the revision

int RawByte0Of(const unsigned char *pValues, unsigned char id)
{
    if (pValues == nullptr) return -1;
    for (int i = 0; i < SMART_ATTRIBUTE_COUNT; ++i) {
        SMART_ATTRIBUTE attr;
        // Entries start at byte 2 and are packed, so each is copied out instead of being accessed
        // in place.
        memcpy(&attr, pValues + kAttributesOffset + i * sizeof(attr), sizeof(attr));
        if (attr.id == id) return attr.raw[0];
    }
    return -1;
}

}  // namespace

// dst needs room for len + 1 bytes. Lengths above 64 are cut to 64, and negative ones give an
// empty string.
void TERVSmartIdentifyStringCopy(char *dst, const unsigned char *src, int len)
{
    if (dst == nullptr || src == nullptr) return;
    len = len < 0 ? 0 : (len > kIdentifyTextMax ? kIdentifyTextMax : len);
    char text[kIdentifyTextMax + 1];
    // IDENTIFY keeps two characters per word, the first in the high byte.
    for (int i = 0; i < len; i += 2) {
        if (i + 1 < len) {
            // The bytes "BA" "DC" become "ABCD"; an odd last byte is taken as it is.
            text[i] = static_cast<char>(src[i + 1]);
            text[i + 1] = static_cast<char>(src[i]);
        } else {
            text[i] = static_cast<char>(src[i]);
        }
    }
    text[len] = '\0';
    const char *begin = text;
    while (*begin != '\0' && isspace(static_cast<unsigned char>(*begin))) ++begin;
    size_t n = strlen(begin);
    while (n > 0 && isspace(static_cast<unsigned char>(begin[n - 1]))) --n;
    memcpy(dst, begin, n);
    dst[n] = '\0';
}

// Returns 0 for an intact page, 1 to 255 for a wrong sum and -1 for null, so callers compare with
// 0.
int SmartChecksum(const unsigned char *pBlock)
{
    if (pBlock == nullptr) return -1;
    unsigned sum = 0;
    for (int i = 0; i < SMART_PAGE_SIZE; ++i) sum += pBlock[i];
    return static_cast<int>(sum & 0xFF);
}

int SmartTemperature194Get(const unsigned char *pValues)
{
    return RawByte0Of(pValues, 194);
}

int SmartTemperature190Get(const unsigned char *pValues)
{
    return RawByte0Of(pValues, 190);
}
