// The user database: opened, checked, closed and rebuilt.
#include <cstring>

#include "account_db.h"
#include "terv_user.h"

namespace {

using Kind = terv_share::DbKind<TERV_USER_DB>;

constexpr Kind::File kFiles[] = {
    {".name.3827", &TERV_USER_DB::pDbName, 0},
    {".misc.3827", &TERV_USER_DB::pDbMisc, 0},
    {".shadow.3827", &TERV_USER_DB::pDbShadow, 0, true},
    {".smb.3827", &TERV_USER_DB::pDbSmb, 0, true},
    {".uid.3827", &TERV_USER_DB::pDbUid, 1},    // several names may share a uid
    {".appprivilege.3827", &TERV_USER_DB::pDbAppPrivilege, 0},
    {".aging.3827", &TERV_USER_DB::pDbAging, 0},
};
constexpr size_t kRenameOrder[] = {0, 1, 2, 3, 4, 5, 6};
// The smbpasswd and uid times are recorded but not compared. A caller
// that may not read the shadow file compares its aging copy.
constexpr Kind::Source kCompared[] = {
    {"/etc/passwd", 0},
    {"/etc/tervuser.conf", 1},
    {"/etc/shadow", 2, 6},
    {"/etc/tervappprivilege.conf", 5},
};

const Kind kUserDb = {
    TERV_USER_DB_BASE, TERV_USER_DB_BASE ".tmp", kFiles, kRenameOrder, kCompared, true, TERVUserDBBuild,
    "user", "TERVUserDBRebuild", "TERVUserDBOpenFile",
};

terv_share::Missing ForBase(const char *szBase)
{
    return szBase != nullptr && strcmp(szBase, TERV_USER_DB_BASE) == 0 ? terv_share::Missing::Keep
                                                                        : terv_share::Missing::Create;
}

}  // namespace

int TERVUserDBOpen(TERV_USER_DB **ppDb, const char *szBase)
{
    return terv_share::Open(kUserDb, ppDb, szBase, ForBase(szBase));
}

int TERVUserDBOpenFile(TERV_USER_DB **ppDb, const char *szBase)
{
    return terv_share::OpenFile(kUserDb, ppDb, szBase, ForBase(szBase));
}

TERV_USER_DB *TERVUserDBOpenChecked()
{
    return terv_share::OpenChecked(kUserDb);
}

int TERVUserDBClose(TERV_USER_DB *pDb)
{
    return terv_share::Close(kUserDb, pDb);
}

int TERVUserDBCheckAndRebuild(TERV_USER_DB **ppDb)
{
    return terv_share::CheckAndRebuild(kUserDb, ppDb);
}

int TERVUserDBRebuild()
{
    return terv_share::Rebuild(kUserDb);
}
