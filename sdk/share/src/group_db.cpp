// The group database: opened, checked, closed and rebuilt, and a group looked up by name.
#include <cstring>

#include "account_build.h"
#include "account_db.h"
#include "terv_group.h"

namespace {

using Kind = terv_share::DbKind<TERV_GROUP_DB>;

// Describes the group database to the shared account code and offers it through the group calls.
// The file table, rename order and compared sources are gathered in kGroupDb, and each public call
// except the name lookup passes that description on unchanged. The lookup works on the name file
// of a database that is already open. The two calls that take a base also ask ForBase how missing
// files are to be treated.
constexpr Kind::File kFiles[] = {
    {".name.3827", &TERV_GROUP_DB::pDbName, 0},
    {".id.3827", &TERV_GROUP_DB::pDbId, 1},
    {".desc.3827", &TERV_GROUP_DB::pDbDesc, 0},
};
// Positions in kFiles: name, then desc, then id.
constexpr size_t kRenameOrder[] = {0, 2, 1};
constexpr Kind::Source kCompared[] = {
    {"/etc/group", 0},
    {"/etc/group_desc", 2},
};

const Kind kGroupDb = {
    TERV_GROUP_DB_BASE, TERV_GROUP_DB_BASE ".tmp", kFiles, kRenameOrder, kCompared, false, TERVGroupDBBuild,
    "group", "TERVGroupDBRebuild", "TERVGroupDBOpenFile",
};

terv_share::Missing ForBase(const char *szBase)
{
    return szBase != nullptr && strcmp(szBase, TERV_GROUP_DB_BASE) == 0 ? terv_share::Missing::Keep
                                                                         : terv_share::Missing::Create;
}

}  // namespace

int TERVGroupDBOpen(TERV_GROUP_DB **ppDb, const char *szBase)
{
    return terv_share::Open(kGroupDb, ppDb, szBase, ForBase(szBase));
}

int TERVGroupDBOpenFile(TERV_GROUP_DB **ppDb, const char *szBase)
{
    return terv_share::OpenFile(kGroupDb, ppDb, szBase, ForBase(szBase));
}

TERV_GROUP_DB *TERVGroupDBOpenChecked()
{
    return terv_share::OpenChecked(kGroupDb);
}

int TERVGroupDBClose(TERV_GROUP_DB *pDb)
{
    return terv_share::Close(kGroupDb, pDb);
}

int TERVGroupDBCheckAndRebuild(TERV_GROUP_DB **ppDb)
{
    return terv_share::CheckAndRebuild(kGroupDb, ppDb);
}

int TERVGroupDBRebuild()
{
    return terv_share::Rebuild(kGroupDb);
}

int TERVGroupDBCheckExists(TERV_GROUP_DB *pDb, const char *szUpperName, size_t cbName, char *szOut, size_t cbOut)
{
    if (!TLIBC_ARG_CHECK_QUIET(pDb != nullptr && szUpperName != nullptr && (szOut != nullptr || cbOut == 0))) {
        return 0;
    }
    // The name is passed on as given; putting it in upper case is left to the caller.
    return terv_share::NameFileCheckExists(pDb->pDbName, szUpperName, cbName, szOut, cbOut,
                                             TLIBC_ERR_GROUP_NOT_FOUND);
}
