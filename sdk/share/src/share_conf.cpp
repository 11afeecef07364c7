// Share records made from smb.conf sections, with the account databases opened once for many sections.
#include <syslog.h>

#include <cstdlib>
#include <cstring>

#include "share_conf.h"
#include "terv_group.h"
#include "terv_share_record.h"
#include "terv_user.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"
#include "tlibc_szhash.h"
#include "user_valid_list.h"

namespace {

// The match is exact and case-sensitive: a missing key, "Yes" and "true" all count as not set.
bool IsYes(const TLIB_SZHASH *section, const char *key)
{
    const char *value = TLIBCSzHashGetValue(section, key);
    return value != nullptr && strcmp(value, "yes") == 0;
}

// A normalised list in a growable buffer.
struct List : tlibc::Slot<char, free> {
    // The buffer's size, kept beside it for ValidUserListFromText. get() turns a list that was
    // never filled into "", so the searches and the share record below never meet null.
    size_t cb = 0;
    const char *get() const { return p != nullptr ? p : ""; }
};

}  // namespace

// Only three pairs are valid: yes/yes is read-write, yes/no read-only and no/no no access. Guest
// "no" with writeable "yes" fails, as does any other spelling, and the caller chooses the
// fallback.
int ShareFTypeGetFromConf(const char *szGuestOk, const char *szWriteable)
{
    if (szGuestOk == nullptr || szWriteable == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    const bool guest = strcmp(szGuestOk, "yes") == 0;
    if (guest && strcmp(szWriteable, "yes") == 0) return SHARE_TYPE_READ_WRITE;
    if (guest && strcmp(szWriteable, "no") == 0) return SHARE_TYPE_READ_ONLY;
    if (strcmp(szGuestOk, "no") == 0 && strcmp(szWriteable, "no") == 0) return SHARE_TYPE_NO_ACCESS;
    TLIBC_ERR_SET(TLIBC_ERR_FAILED);
    return -1;
}

bool ShareConfAccounts::Open()
{
    // Handles already open are kept, so a call after a partial failure opens only what is missing.
    // The domain state needs both databases and is read just once, when the user database first
    // opens.
    if (group.p == nullptr) group.p = TERVGroupDBOpenChecked();
    if (group.p != nullptr && user.p == nullptr) {
        user.p = TERVUserDBOpenChecked();
        if (user.p != nullptr) domain = terv_share::ValidListDomainRead(group.p, user.p);
    }
    if (group.p == nullptr || user.p == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return false;
    }
    return true;
}

TERV_SHARE *ShareAllocFromConf(const char *szSection, const TLIB_SZHASH *pSection)
{
    if (szSection == nullptr || pSection == nullptr || pSection->nItem == 0) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return nullptr;
    }
    // These accounts serve this one section; a run over many sections passes its own to
    // ShareAllocFromConfWith so they are opened once.
    ShareConfAccounts accounts;
    return ShareAllocFromConfWith(szSection, pSection, &accounts);
}

TERV_SHARE *ShareAllocFromConfWith(const char *szSection, const TLIB_SZHASH *pSection, ShareConfAccounts *pAccounts)
{
    if (szSection == nullptr || pSection == nullptr || pSection->nItem == 0 || pAccounts == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return nullptr;
    }
    if (!pAccounts->Open()) return nullptr;
    ShareConfAccounts &dbs = *pAccounts;
    const char *forbidden = TLIBCSzHashGetValue(pSection, "forbidden");
    // A "forbidden" key, even an empty one, takes the place of "invalid users". The order of the
    // three lists must match kTypeOfList below.
    const char *raw[3] = {forbidden != nullptr ? forbidden : TLIBCSzHashGetValue(pSection, "invalid users"),
                          TLIBCSzHashGetValue(pSection, "write list"), TLIBCSzHashGetValue(pSection, "read list")};
    // These buffers hold the text that the record t points to, so they must stay alive until
    // TERVShareAlloc has been called.
    List lists[3];
    for (int i = 0; i < 3; ++i) {
        if (raw[i] == nullptr) continue;
        // A list left short would lose its members, and an empty one opens
        // the share to every user: a list that fails fails the share.
        if (terv_share::ValidUserListFromText(dbs.domain, raw[i], &lists[i].p, &lists[i].cb, dbs.group.p,
                                                dbs.user.p) != 0) {
            syslog(LOG_NOTICE, "%s:%d TERVUserGetValidUserList2 error. sz[%d]=[%s]", TLIBC_SRC_FILE, __LINE__, i,
                   raw[i]);
            // Lets TERVShareDBBuild tell this failure from that of a single bad section: it then
            // stops the build instead of going on without the share.
            dbs.listFailed = true;
            return nullptr;
        }
    }

    TERV_SHARE t{};
    // The record only borrows its strings from the section name, the hash and the lists; the casts
    // are there because its fields are not const.
    t.szName = const_cast<char *>(szSection);
    t.szComment = const_cast<char *>(TLIBCSzHashGetValue(pSection, "comment"));
    t.szPath = const_cast<char *>(TLIBCSzHashGetValue(pSection, "path"));
    t.szInvalidUsers = const_cast<char *>(lists[0].get());
    t.szWriteList = const_cast<char *>(lists[1].get());
    t.szReadList = const_cast<char *>(lists[2].get());

    // -1 means undecided, and the first list naming "@users" settles the type, so no access beats
    // read-write and read-write beats read-only. With "@users" in both the write and read lists
    // the share is read-write.
    t.fType = -1;
    constexpr int kTypeOfList[3] = {SHARE_TYPE_NO_ACCESS, SHARE_TYPE_READ_WRITE, SHARE_TYPE_READ_ONLY};
    for (int i = 0; i < 3 && t.fType < 0; ++i)
        if (strstr(lists[i].get(), "@users") != nullptr) t.fType = kTypeOfList[i];
    if (t.fType < 0) {
        const char *guestOk = TLIBCSzHashGetValue(pSection, "guest ok");
        const char *writeable = TLIBCSzHashGetValue(pSection, "writeable");
        // Without "@users" in a list the two smb.conf keys decide. If they are missing or form no
        // valid pair, the share is still made, as read-only, and the failure is only logged.
        t.fType = ShareFTypeGetFromConf(guestOk, writeable);
        if (t.fType < 0) {
            syslog(LOG_ERR, "%s:%d errno=%d unknown error!! guest ok = %s, writeable = %s", TLIBC_SRC_FILE, __LINE__,
                   TLIBCErrGet(), guestOk != nullptr ? guestOk : "NULL", writeable != nullptr ? writeable : "NULL");
            t.fType = SHARE_TYPE_READ_ONLY;
        }
    }
    const char *browseable = TLIBCSzHashGetValue(pSection, "browseable");
    // Browseable unless the value is exactly "no"; the encryption mode below may override this.
    t.fBrowseable = browseable != nullptr && strcmp(browseable, "no") == 0 ? 0 : 1;

    t.flags = TERVShareDefaultFlagsGet(szSection);
    t.lenEncKey = 32;
    const char *encryption = TLIBCSzHashGetValue(pSection, "encryption");
    // Service shares never take encryption settings from smb.conf, and keep the key length of 32
    // set above.
    if ((t.flags & SHARE_SERVICE) == 0 && encryption != nullptr) {
        struct Mode {
            const char *value;
            uint32_t bits;
            int browseable;
        };
        // The mode sets visibility as well: "hide" gives an encrypted share with fBrowseable 0
        // even if the section says browseable = yes. An unknown value changes neither the flags
        // nor the visibility.
        constexpr Mode kModes[] = {{"yes", SHARE_ENCRYPTED, 1},
                                   {"hide", SHARE_ENCRYPTED, 0},
                                   {"show", SHARE_ENCRYPTED | SHARE_ENC_LOCKED, 1},
                                   {"no", SHARE_ENCRYPTED | SHARE_ENC_LOCKED, 0}};
        for (const Mode &m : kModes) {
            if (strcmp(encryption, m.value) != 0) continue;
            t.flags |= m.bits;
            t.fBrowseable = m.browseable;
        }
        if (IsYes(pSection, "autodecrypt")) t.flags |= SHARE_AUTODECRYPT;
        const char *lenKey = TLIBCSzHashGetValue(pSection, "lenEncKey");
        // Only exactly "16" selects the shorter key; a missing or different value gives 32.
        t.lenEncKey = lenKey != nullptr && strcmp(lenKey, "16") == 0 ? 16 : 32;
    }
    struct Bit {
        const char *key;
        uint32_t bit;
    };
    constexpr Bit kBits[] = {{"fileindex", SHARE_FILEINDEX},           {"mediaindex", SHARE_MEDIAINDEX},
                             {"edit tervacl", SHARE_EDIT_ACL},         {"enable recycle bin", SHARE_RECYCLE_BIN},
                             {"recycle bin admin only", SHARE_RECYCLE_ADMIN_ONLY},
                             {"hide unreadable", SHARE_HIDE_UNREADABLE}};
    // A "yes" adds its bit; any other value leaves the default flags as they were, so "no" does
    // not clear a default.
    for (const Bit &b : kBits)
        if (IsYes(pSection, b.key)) t.flags |= b.bit;
    // The bits add up: disabling list and download gives 1 | 4 = 5.
    constexpr Bit kFtp[] = {{"ftp disable list", 1}, {"ftp disable modify", 2}, {"ftp disable download", 4}};
    for (const Bit &b : kFtp)
        if (IsYes(pSection, b.key)) t.ftpDisable |= static_cast<int>(b.bit);
    return TERVShareAlloc(&t);
}
