// Small sysfs reads of the enclosure code: a file's text and a SAS address.
#include <syslog.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "terv_enclosure.h"
#include "tlibc_check.h"
#include "tlibc_raii.h"

// Reads one line from a sysfs attribute, as text without trailing white space or as a SAS address.
// Both functions return -1 with an error code when the file does not open, but an empty file is an
// empty string to this one and a format error to the address reader.
int TERVEnclosureFileContentGet(const char *szPath, char *szBuf, int cbBuf)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != szPath) || !TLIBC_ARG_CHECK(((void *)0) != szBuf) ||
        !TLIBC_ARG_CHECK(0 < cbBuf)) {
        return -1;
    }
    tlibc::File fp(fopen(szPath, "r"));
    if (!fp) {
        syslog(LOG_ERR, "%s:%d Unable to retrieve file %s", TLIBC_SRC_FILE, __LINE__, szPath);
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return -1;
    }
    szBuf[0] = '\0';
    if (fgets(szBuf, cbBuf, fp.get()) == nullptr) szBuf[0] = '\0';
    size_t len = strlen(szBuf);
    while (len > 0 && strchr(" \t\r\n", szBuf[len - 1]) != nullptr) szBuf[--len] = '\0';
    return 0;
}

int TERVEnclosureSASAddressGet(const char *szPath, uint64_t *pAddress)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != szPath) || !TLIBC_ARG_CHECK(((void *)0) != pAddress)) return -1;
    tlibc::File fp(fopen(szPath, "r"));
    if (!fp) {
        syslog(LOG_ERR, "%s:%d Open %s failed. ", TLIBC_SRC_FILE, __LINE__, szPath);
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return -1;
    }
    char line[128] = "";
    char *end = nullptr;
    uint64_t address = 0;
    // The attribute reads "0x" and the address in hexadecimal.
    if (fgets(line, sizeof line, fp.get()) != nullptr && strlen(line) > 2) {
        // Parsing starts behind the prefix and stops at the newline: "0x1f" gives 31.
        address = strtoull(line + 2, &end, 16);
    }
    // end is still null when nothing usable was read, and equals line + 2 when no hexadecimal
    // digit followed the prefix. *pAddress is left alone in both cases.
    if (end == nullptr || end == line + 2) {
        syslog(LOG_ERR, "%s:%d %s have no address. ", TLIBC_SRC_FILE, __LINE__, szPath);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_FORMAT);
        return -1;
    }
    *pAddress = address;
    return 0;
}
