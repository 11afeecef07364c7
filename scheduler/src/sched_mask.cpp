// Comma-separated names to a mask of '0' and '1' characters, and back.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "tervsched.h"
#include "tlibc_raii.h"
#include "tlibc_szlist.h"

namespace {
// Converts between comma-separated names and a mask with one character per entry of the caller's
// table, position i standing for names[i]. Each direction answers from a static buffer of its own,
// so a result lasts only until the next call of the same function and has to be copied to be kept.
constexpr int kResultSize = 4096;
}

const char *TERVSchedNamesToMask(const char *szText, const char *const *names, int count)
{
    static char result[kResultSize];
    if (szText == nullptr || names == nullptr || count <= 0 || count >= kResultSize) return nullptr;
    memset(result, 0, sizeof result);
    tlibc::SzList pieces(TLIBCSzListAlloc(1024));
    if (pieces.p == nullptr || TLIBCStrSep(szText, ",", &pieces.p) <= 0) return nullptr;
    for (int i = 0; i < count; ++i) {
        result[i] = '0';
        for (int k = 0; k < pieces.p->nItem; ++k) {
            // Case is ignored, and a name outside the table leaves no mark: with the table a, b, c
            // the text "C,a,x" gives "101".
            if (names[i] != nullptr && strcasecmp(names[i], TLIBCSzListGet(pieces.p, k)) == 0) result[i] = '1';
        }
    }
    return result;
}

const char *TERVSchedMaskToNames(const char *szMask, const char *const *names, int count)
{
    static char result[kResultSize];
    if (szMask == nullptr || names == nullptr || count < 0 || strlen(szMask) != static_cast<size_t>(count)) return nullptr;
    memset(result, 0, sizeof result);
    size_t len = 0;
    for (int i = 0; i < count; ++i) {
        if (szMask[i] == '0' || names[i] == nullptr) continue;
        int n = snprintf(result + len, sizeof result - len, "%s%s", len ? "," : "", names[i]);
        if (n < 0 || len + static_cast<size_t>(n) >= sizeof result - 1) {
            len = sizeof result - 1;
            break;
        }
        len += static_cast<size_t>(n);
    }
    return result;
}
