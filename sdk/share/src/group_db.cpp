// The group database: opened, checked, closed and rebuilt, and a group looked up by name.
#include <cstring>

#include "account_build.h"
#include "account_db.h"
#include "terv_group.h"

namespace {

using Kind = terv_account::DbKind<TERV_GROUP_DB>;

constexpr Kind::File kFiles[] = {
    {".name.3827", &TERV_GROUP_DB::pDbName, 0},
    {".id.3827", &TERV_GROUP_DB::pDbId, 1},
    {".desc.3827", &TERV_GROUP_DB::pDbDesc, 0},
};
constexpr size_t kRenameOrder[] = {0, 2, 1};
constexpr Kind::Source kCompared[] = {
    {"/etc/group", 0},
    {"/etc/group_desc", 2},
};

const Kind kGroupDb = {
    TERV_GROUP_DB_BASE, TERV_GROUP_DB_BASE ".tmp", kFiles, kRenameOrder, kCompared, false, TERVGroupDBBuild,
    "group", "TERVGroupDBRebuild", "TERVGroupDBOpenFile",
};

terv_account::Missing ForBase(const char *szBase)
{
    return szBase != nullptr && strcmp(szBase, TERV_GROUP_DB_BASE) == 0 ? terv_account::Missing::Keep
                                                                         : terv_account::Missing::Create;
}

}  // namespace

int TERVGroupDBOpen(TERV_GROUP_DB **ppDb, const char *szBase)
{
    return terv_account::Open(kGroupDb, ppDb, szBase, ForBase(szBase));
}

int TERVGroupDBOpenFile(TERV_GROUP_DB **ppDb, const char *szBase)
{
    return terv_account::OpenFile(kGroupDb, ppDb, szBase, ForBase(szBase));
}

TERV_GROUP_DB *TERVGroupDBOpenChecked()
{
    return terv_account::OpenChecked(kGroupDb);
}

int TERVGroupDBClose(TERV_GROUP_DB *pDb)
{
    return terv_account::Close(kGroupDb, pDb);
}

int TERVGroupDBCheckAndRebuild(TERV_GROUP_DB **ppDb)
{
    return terv_account::CheckAndRebuild(kGroupDb, ppDb);
}

int TERVGroupDBRebuild()
{
    return terv_account::Rebuild(kGroupDb);
}

int TERVGroupDBCheckExists(TERV_GROUP_DB *pDb, const char *szUpperName, size_t cbName, char *szOut, size_t cbOut)
{
    if (!TLIBC_ARG_CHECK_QUIET(pDb != nullptr && szUpperName != nullptr && (szOut != nullptr || cbOut == 0))) {
        return 0;
    }
    return terv_account::NameFileCheckExists(pDb->pDbName, szUpperName, cbName, szOut, cbOut,
                                             TLIBC_ERR_GROUP_NOT_FOUND);
}
