// String lists stored as database records under the key of their name.
#include <cstdlib>

#include "tlibc_bdb.h"
#include "tlibc_check.h"
#include "tlibc_raii.h"
#include "tlibc_str.h"
#include "tlibc_szlist.h"
#include "tlibc_unicode.h"

int TLIBCBdbNameKeyGet(const char *szName, int fMeta, char **ppKey, size_t *pcbKey)
{
    if (!TLIBC_ARG_CHECK_QUIET(szName != nullptr && ppKey != nullptr && pcbKey != nullptr)) return -1;
    // The upper-cased text can be longer or shorter than the name (U+0149
    // gains a byte, U+0131 loses one): the key takes its real length.
    const int len = TLIBCUnicodeUTF8StrUpper(szName, nullptr, 0);
    if (len < 0) return -1;
    const size_t prefix = fMeta ? 1 : 0;
    const size_t cbKey = prefix + static_cast<size_t>(len) + 1;
    void *buf = *ppKey;
    const int rc = TLIBCCheckAndRealloc(&buf, pcbKey, cbKey);
    *ppKey = static_cast<char *>(buf);
    if (rc != 0) return -1;
    if (TLIBCUnicodeUTF8StrUpper(szName, *ppKey + prefix, len + 1) != len) return -1;
    if (fMeta) (*ppKey)[0] = '#';
    return static_cast<int>(cbKey);
}

int TLIBCListDBWrite(TLIB_BDB *pDb, const char *szName, const TLIB_SZLIST *pList, int fMeta)
{
    if (!TLIBC_ARG_CHECK_QUIET(pDb != nullptr && szName != nullptr && pList != nullptr)) return -1;
    char *key = nullptr;
    size_t cbAlloc = 0;
    const int cbKey = TLIBCBdbNameKeyGet(szName, fMeta, &key, &cbAlloc);
    tlibc::HeapPtr<char> keyOwner(key);
    if (cbKey < 0) return -1;
    tlibc::HeapPtr<void> packed(TLIBCListDBPack(pList, pList->cbSize));
    if (!packed) return -1;
    return TLIBCBdbSet(pDb, key, static_cast<size_t>(cbKey), packed.get(), static_cast<size_t>(pList->cbSize));
}

int TLIBCListDBSet(TLIB_BDB *pDb, const char *szName, const TLIB_SZLIST *pList)
{
    return TLIBCListDBWrite(pDb, szName, pList, 1);
}
