// A SMART attribute's raw value as text, in its default byte order or a given one.
#include <syslog.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "terv_smart.h"
#include "tlibc_err.h"

namespace {

// Each character names one byte of the entry, most significant first.
uint64_t ValueByOrder(const SMART_ATTRIBUTE &attr, const char *order)
{
    // With raw[0] = 0x34, raw[1] = 0x12 and the other raw bytes zero, the order "543210" gives
    // 0x1234, or 4660.
    uint64_t value = 0;
    for (const char *c = order; *c != '\0'; ++c) {
        unsigned char byte = 0;
        if (*c >= '0' && *c <= '5') {
            byte = attr.raw[*c - '0'];
        } else if (*c == 'r') {
            byte = attr.reserved;
        } else if (*c == 'v') {
            byte = attr.current;
        } else if (*c == 'w') {
            byte = attr.worst;
        }
        // A character that names no byte still shifts in a zero. Eight characters fill the value;
        // more would push the first ones out.
        value = (value << 8) | byte;
    }
    return value;
}

bool IsTemperature(unsigned char id)
{
    return id == 190 || id == 194;
}

long long WriteInt(char *szBuf, long long value)
{
    // szBuf must hold SMART_RAW_TEXT_SIZE bytes. The text is cut to int while the full value is
    // returned, so callers pass values that fit an int.
    snprintf(szBuf, SMART_RAW_TEXT_SIZE, "%d", static_cast<int>(value));
    return value;
}

long long WriteLongLong(char *szBuf, long long value)
{
    snprintf(szBuf, SMART_RAW_TEXT_SIZE, "%lld", value);
    return value;
}

}  // namespace

long long SmartAttribRawValueParseDefault(char *szBuf, const SMART_ATTRIBUTE *pAttr)
{
    if (szBuf == nullptr || pAttr == nullptr) {
        syslog(LOG_ERR, "%s:%d Invalid input !", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // The upper raw bytes of a temperature may hold other readings: 36 in raw[0] with 18 in raw[2]
    // would print as 1179684 if all six bytes were joined.
    if (IsTemperature(pAttr->id)) return WriteInt(szBuf, pAttr->raw[0]);
    return WriteLongLong(szBuf, static_cast<long long>(ValueByOrder(*pAttr, "543210")));
}

long long SmartAttribRawValueParse(char *szBuf, const SMART_ATTRIBUTE *pAttr, const char *szFormat)
{
    if (szBuf == nullptr || pAttr == nullptr || szFormat == nullptr) {
        syslog(LOG_ERR, "%s:%d Invalid input !", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // Six raw bytes, raw[5] highest, serve as the order for any format name not matched below.
    const char *order = "543210";
    if (strcmp(szFormat, "raw64") == 0 || strcmp(szFormat, "hex64") == 0) {
        order = "543210wv";
    } else if (strcmp(szFormat, "msec24hour32") == 0) {
        // Puts the reserved byte above the six raw bytes, making a 56-bit value.
        order = "r543210";
    }
    uint64_t value = ValueByOrder(*pAttr, order);
    switch (pAttr->id) {
    case 3:
    case 5:
    case 196:
        return WriteInt(szBuf, static_cast<long long>(value & 0xFFFF));
    case 9:
        // In the orders ending in "3210" this keeps raw[3] to raw[0] and drops whatever the drive
        // stores above them.
        return WriteLongLong(szBuf, static_cast<long long>(value & 0xFFFFFFFF));
    case 190:
    case 194:
        // Temperatures ignore the requested format, as in the default parser.
        return WriteInt(szBuf, pAttr->raw[0]);
    default:
        return WriteLongLong(szBuf, static_cast<long long>(value));
    }
}
