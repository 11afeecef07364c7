// The hardware model text the kernel reports.
#include <cstdio>
#include <cstring>

#include "tlibc_raii.h"
#include "updt_factory.h"

namespace {
constexpr const char *kHwVersion = "/proc/sys/kernel/terv_hw_version";
}  // namespace

int TERVSystemHWVersionGet(char *szBuf, int size)
{
    if (szBuf == nullptr || size <= 0) return -1;
    tlibc::File fp(fopen(kHwVersion, "re"));
    if (!fp) return -1;
    memset(szBuf, 0, static_cast<size_t>(size));
    if (fgets(szBuf, size, fp.get()) == nullptr) return -1;
    // Cuts at the first "-j", so "abc-j2" gives "abc". Without that mark the text stays whole,
    // including the newline that fgets keeps.
    if (char *variant = strstr(szBuf, "-j")) *variant = '\0';
    return 0;
}
