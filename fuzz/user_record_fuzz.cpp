// A user's records in the user database: the input holds the name file's,
// the shadow file's and the settings file's values, separated by NUL bytes.
#include "fuzz_support.h"
#include "terv_user.h"
#include "tlibc_bdb.h"

namespace {

TERV_USER_DB *gDb = nullptr;
constexpr char kKey[] = "FUZZ";

void Store(TLIB_BDB *db, const std::string &value)
{
    if (value.empty()) {
        TLIBCBdbDelete(db, kKey, sizeof kKey);
        return;
    }
    // Stored with its NUL, as the database's builder stores texts.
    if (TLIBCBdbSet(db, kKey, sizeof kKey, value.c_str(), value.size() + 1) != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    txmfuzz::MakeDirs("/tmp/fuzz");
    if (TERVUserDBOpen(&gDb, "/tmp/fuzz/user") < 0) abort();
    // Closed at the end, or the leak check takes the open files for leaks.
    atexit([] { TERVUserDBClose(gDb); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string parts[3];
    txmfuzz::CutAtNuls(data, size, parts);
    Store(gDb->pDbName, parts[0]);
    Store(gDb->pDbShadow, parts[1]);
    Store(gDb->pDbMisc, parts[2]);
    TERV_USER *user = nullptr;
    if (UserDBGet(gDb, kKey, &user) == 0) {
        for (const char *text : {user->szName, user->szPasswd, user->szGecos, user->szHomeDir, user->szShell,
                                 user->szUserConf}) {
            if (strlen(text) > static_cast<size_t>(user->cbAlloc)) abort();
        }
    }
    TERVUserFree(user);
    char name[64];
    TERVUserDBCheckExists(gDb, kKey, sizeof kKey - 1, name, sizeof name);
    return 0;
}
