// Small smb.conf helpers: a share's access type as "guest ok" and "writeable", user lists without repeats.
#include <syslog.h>

#include <cstring>
#include <string>

#include "terv_share_map.h"
#include "tlibc_check.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"
#include "tlibc_szhash.h"
#include "tlibc_szlist.h"

int ShareFTypeSetToConf(int fType, char *szGuestOk, char *szWriteable, int cbGuestOk, int cbWriteable)
{
    // Four bytes hold "yes" and its terminator, so neither write below can be cut short. Both
    // buffers are untouched on failure.
    if (fType <= 0 || szGuestOk == nullptr || szWriteable == nullptr || cbGuestOk < 4 || cbWriteable < 4) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    const char *guest;
    const char *writeable;
    // The type is tested as bits and the most restrictive comes first but for read-only, so no
    // access wins over read-write, which wins over read-only. The pairs are those
    // ShareFTypeGetFromConf reads back.
    if (fType & SHARE_TYPE_NO_ACCESS) {
        guest = "no";
        writeable = "no";
    } else if (fType & SHARE_TYPE_READ_WRITE) {
        guest = "yes";
        writeable = "yes";
    } else if (fType & SHARE_TYPE_READ_ONLY) {
        guest = "yes";
        writeable = "no";
    } else {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_ACCESS_TYPE);
        return -1;
    }
    snprintf(szGuestOk, static_cast<size_t>(cbGuestOk), "%s", guest);
    snprintf(szWriteable, static_cast<size_t>(cbWriteable), "%s", writeable);
    return 0;
}

int RemoveSameUsers(char *szUserList)
{
    if (szUserList == nullptr) {
        syslog(LOG_ERR, "%s:%d szUserList is NULL!!\n", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // 0 means there was nothing to do; 1 means the list was rewritten, even if no name was
    // repeated.
    if (szUserList[0] == '\0') return 0;
    tlibc::SzHash seen(TLIBCSzHashAlloc(1024));
    tlibc::SzList keys(TLIBCSzListAlloc(1024));
    if (seen.p == nullptr || keys.p == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    // strsep cuts its input up, so it works on a copy and the caller's list stays whole if a later
    // step fails.
    std::string work(szUserList);
    char *rest = work.data();
    for (char *item; (item = strsep(&rest, ",")) != nullptr;) {
        // Doubled, leading or trailing commas give empty items, which are dropped.
        if (item[0] == '\0') continue;
        if (TLIBCSzHashSetValue(&seen.p, item, "1") < 0) return -1;
    }
    if (TLIBCSzHashEnumKey(seen.p, &keys.p) < 0) return -1;
    // Written in place without a size check: each key occurs in the old list at least once, so the
    // result is never longer. "bob,amy,bob" shrinks from 11 characters to 7, in the order the hash
    // gives its keys. A list of commas alone becomes empty.
    szUserList[0] = '\0';
    char *out = szUserList;
    for (int i = 0; i < keys.p->nItem; ++i) {
        const char *key = TLIBCSzListGet(keys.p, i);
        if (i > 0) *out++ = ',';
        const size_t len = strlen(key);
        memcpy(out, key, len + 1);
        out += len;
    }
    return 1;
}
