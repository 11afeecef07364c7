// The recycle-bin settings of shares and of the users' home folders.
#include <strings.h>

#include <cstdint>

#include "share_owner.h"
#include "terv_share_db.h"
#include "terv_share_recycle.h"
#include "terv_share_set.h"
#include "tlibc_check.h"
#include "tlibc_file_key_value.h"
#include "tlibc_raii.h"
#include "tlibc_szlist.h"

namespace {

// Switches the recycle bin of a share, or its admin-only limit, by changing bits in the share's
// flags and storing the record through TERVShareSet. The users' home folders have no such record
// here: their switch is a key in the system settings, so both setters test for the home name
// first. The upgrade turns one old global key into these separate settings.
bool IsHome(const char *name)
{
    return strcasecmp(name, TERV_RECYCLE_HOME_NAME) == 0;
}

// Reads the share, lets the change decide and stores it under its own name.
// `change` returns false when nothing is to be written.
template <typename Change>
int ShareFlagsUpdate(const char *name, Change change)
{
    terv_share::SharePtr share = terv_share::ShareByName(name);
    if (!share) return -1;
    if (!change(share->flags)) return 0;
    // Passing the record's own name as the old name makes TERVShareSet take its change path rather
    // than create a share.
    return TERVShareSet(share->szName, share.get(), nullptr) == 0 ? 0 : -1;
}

}  // namespace

int TERVShareRecycleStatusSet(const char *szShare, int on)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != szShare)) return -1;
    if (IsHome(szShare)) return TLIBCINFOSetKeyValue("enable_homeshare_recyclebin", on == 1 ? "yes" : "no");
    return ShareFlagsUpdate(szShare, [on](uint32_t &flags) {
        if (on == 1) {
            flags |= SHARE_RECYCLE_BIN;
        } else {
            flags &= ~static_cast<uint32_t>(SHARE_RECYCLE_BIN);
        }
        return true;
    });
}

int TERVShareRecycleAdminOnlySet(const char *szShare, int on)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != szShare)) return -1;
    if (IsHome(szShare)) return 0;
    return ShareFlagsUpdate(szShare, [on](uint32_t &flags) {
        const bool want = on == 1;
        // A bit that already has the wanted value ends the call with 0 and spares the full store.
        if (((flags & SHARE_RECYCLE_ADMIN_ONLY) != 0) == want) return false;
        if (want) {
            flags |= SHARE_RECYCLE_ADMIN_ONLY;
        } else {
            flags &= ~static_cast<uint32_t>(SHARE_RECYCLE_ADMIN_ONLY);
        }
        return true;
    });
}

int TERVShareRecycleBinUpgrade()
{
    if (TLIBCFileCheckKeyValue(TLIBC_INFO_FILE, "cifs_recycle_bin_enabled", "yes", 0) == 1) {
        tlibc::SzList shares(TLIBCSzListAlloc(1024));
        if (!shares.p || TERVShareEnum(&shares.p, SHARE_ENUM_ALL) < 0) return -1;
        if (TERVShareRecycleStatusSet(TERV_RECYCLE_HOME_NAME, 1) != 0) return -1;
        for (int i = 0; i < shares.p->nItem; ++i) {
            if (TERVShareRecycleStatusSet(TLIBCSzListGet(shares.p, i), 1) != 0) return -1;
        }
    }
    // Reached after every share was switched, or when the old key was not "yes". A failure above
    // returns earlier and keeps the key, so the next run repeats the work.
    TLIBCFileRemoveKey(TLIBC_INFO_FILE, "cifs_recycle_bin_enabled");
    return 0;
}
