// The share database: opened, checked, and rebuilt from smb.conf's sections.
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "share_conf.h"
#include "terv_share_db.h"
#include "tlibc_bdb.h"
#include "tlibc_bdb_build.h"
#include "tlibc_err.h"
#include "tlibc_fixed_path.h"
#include "tlibc_line_reader.h"
#include "tlibc_path_beneath.h"
#include "tlibc_raii.h"
#include "tlibc_str.h"
#include "tlibc_szhash.h"
#include "tlibc_szlist.h"
#include "tlibc_file_section.h"

namespace {

// The database file's name, in its build folder as at its live name.
constexpr char kShareDbName[] = ".db.tervshare.3827";

// Whether an open failed for a database that is missing or is none, which a
// rebuild makes anew; any other failure must not replace it.
bool RebuildMends()
{
    return TLIBCErrGet() == TLIBC_ERR_FILE_NOT_FOUND || TLIBCErrGet() == TLIBC_ERR_DB_FORMAT;
}

// The live database file, rebuilt first when `rebuild`. Another user who
// keeps putting entries at its name (each set aside, so the file is
// missing again) gets another rebuild, within the race deadline. Null when
// it could not be had.
TLIB_BDB *OpenLive(bool rebuild)
{
    const tlibc::RaceDeadline deadline;
    for (;;) {
        if (rebuild && TERVShareDBRebuild() != 0) return nullptr;
        TLIB_BDB *db = TLIBCBdbOpen(TERV_SHARE_DB_PATH, O_RDWR, 0);
        if (db != nullptr || !RebuildMends() || deadline.Passed()) return db;
        rebuild = true;
    }
}

// Replaces the handle's file by the live database file.
int ReopenLive(TERV_SHARE_DB *pDb, bool rebuild)
{
    TLIB_BDB *fresh = OpenLive(rebuild);
    if (fresh == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return -1;
    }
    TLIBCBdbClose(pDb->pDb);
    pDb->pDb = fresh;
    return 0;
}

enum : int { kNoSection = -1, kShareSection = 0, kReservedSection = 1 };

// Stores one gathered section; -1 also for an empty one.
int ShareDBSetOne(TERV_SHARE_DB *pDb, const TLIB_SZLIST *pList, const TLIB_SZHASH *pHash, const char *szName,
                  int type, ShareConfAccounts *pAccounts)
{
    if (type == kShareSection) {
        if (pHash->nItem == 0) return -1;
        tlibc::HeapPtr<TERV_SHARE> share(ShareAllocFromConfWith(szName, pHash, pAccounts));
        if (!share) {
            syslog(LOG_ERR, "%s:%d ShareAllocFromConf [%s] failed. terverr=0x%04X", TLIBC_SRC_FILE, __LINE__, szName,
                   TLIBCErrGet());
            return -1;
        }
        if (TERVShareDBSet(pDb, nullptr, share.get()) != 0) {
            syslog(LOG_ERR, "%s:%d TERVShareDBSet failed. terverr=0x%04X", TLIBC_SRC_FILE, __LINE__, TLIBCErrGet());
            return -1;
        }
        return 0;
    }
    if (type == kReservedSection) {
        if (pList->nItem == 0) return -1;
        if (TLIBCListDBSet(pDb->pDb, szName, pList) != 0) {
            syslog(LOG_ERR, "%s:%d TLIBCListDBSet [%s] failed. terverr=0x%04X", TLIBC_SRC_FILE, __LINE__, szName,
                   TLIBCErrGet());
            return -1;
        }
        return 0;
    }
    syslog(LOG_ERR, "%s:%d section type is unexpected! iSecType=%d", TLIBC_SRC_FILE, __LINE__, type);
    TLIBC_ERR_SET(TLIBC_ERR_SECTION_NOT_FOUND);
    return -1;
}

// The text between the first "[" and the last "]", untrimmed.
int ShareSectionNameParse(const char *line, char *out, size_t size)
{
    const char *open = strchr(line, '[');
    const char *close = strrchr(line, ']');
    if (open == nullptr || close == nullptr || close <= open || static_cast<size_t>(close - open - 1) >= size) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_FORMAT);
        return -1;
    }
    memcpy(out, open + 1, static_cast<size_t>(close - open - 1));
    out[close - open - 1] = '\0';
    return 0;
}

}  // namespace

int TERVShareDBClose(TERV_SHARE_DB *pDb)
{
    if (pDb == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    if (pDb->pDb != nullptr) TLIBCBdbClose(pDb->pDb);
    free(pDb);
    return 0;
}

int TERVShareDBOpen(TERV_SHARE_DB **ppDb, const char *szPath)
{
    if (ppDb == nullptr || szPath == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    auto *db = static_cast<TERV_SHARE_DB *>(calloc(1, sizeof(TERV_SHARE_DB)));
    if (db == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    int result = 0;
    // What killed builders left goes with the next open.
    if (strcmp(szPath, TERV_SHARE_DB_PATH) == 0) tlibc::BdbBuildFolder::RemoveLeft(TERV_SHARE_DB_TMP_BASE);
    db->pDb = TLIBCBdbOpen(szPath, O_RDWR, 0);
    // Only a database that is missing or is none is built anew: a share
    // change may be in the database alone, and one failed open must not
    // undo it.
    if (db->pDb == nullptr && !RebuildMends()) {
        syslog(LOG_ERR, "%s:%d TLIBCBdbOpen [%s] failed. terverr=0x%04X", TLIBC_SRC_FILE, __LINE__, szPath,
               TLIBCErrGet());
        TERVShareDBClose(db);
        return -1;
    }
    if (db->pDb == nullptr && strcmp(szPath, TERV_SHARE_DB_PATH) == 0) {
        // A rebuild that fails is not tried again: the open tells.
        db->pDb = TERVShareDBRebuild() == 0 ? OpenLive(false) : TLIBCBdbOpen(szPath, O_RDWR, 0);
        if (db->pDb == nullptr) {
            syslog(LOG_ERR, "%s:%d share db is still not ready after rebuild", TLIBC_SRC_FILE, __LINE__);
            TERVShareDBClose(db);
            return -1;
        }
    } else if (db->pDb == nullptr) {
        auto fail = [&]() {
            syslog(LOG_ERR, "%s:%d TLIBCBdbOpen [%s] failed. terverr=0x%04X", TLIBC_SRC_FILE, __LINE__, szPath,
                   TLIBCErrGet());
            TERVShareDBClose(db);
            return -1;
        };
        db->pDb = TLIBCBdbOpen(szPath, O_RDWR | O_CREAT, 0);
        if (db->pDb == nullptr) return fail();
        if (TLIBCBdbDeprecatedSet(db->pDb, 0) != 0) {
            TERVShareDBClose(db);
            return -1;
        }
        tlibc::File conf = tlibc::OpenToRead(TERV_SMB_CONF);
        if (!conf) {
            TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
            TERVShareDBClose(db);
            return -1;
        }
        if (TERVShareDBBuild(conf.get(), db) != 0) {
            TERVShareDBClose(db);
            return -1;
        }
        TLIBCBdbClose(db->pDb);
        db->pDb = TLIBCBdbOpen(szPath, O_RDWR, 0);
        if (db->pDb == nullptr) return fail();
        result = 1;
    }
    if (*ppDb != nullptr) TERVShareDBClose(*ppDb);
    *ppDb = db;
    return result;
}

TERV_SHARE_DB *TERVShareDBOpenChecked()
{
    TERV_SHARE_DB *db = nullptr;
    if (TERVShareDBOpen(&db, TERV_SHARE_DB_PATH) == 0) TERVShareDBCheckAndRebuild(&db);
    return db;
}

int TERVShareDBRebuild()
{
    // Built in a fresh private folder, so that only a file built here may
    // replace the database: nothing another user put in /tmp is taken,
    // waited for or written through.
    tlibc::BdbBuildFolder::RemoveLeft(TERV_SHARE_DB_TMP_BASE);
    const tlibc::BdbBuildFolder folder(TERV_SHARE_DB_TMP_BASE);
    if (!folder.Made()) return -1;
    const std::string tmp = folder.Path() + "/" + kShareDbName;
    TERV_SHARE_DB *db = nullptr;
    // A build that fails keeps its failure's code (a read error of the
    // account databases is no failed open).
    if (TERVShareDBOpen(&db, tmp.c_str()) != 1) {
        if (db != nullptr) TERVShareDBClose(db);
        return -1;
    }
    // Renamed over what stands at the live name, which it replaces and never
    // follows; what another user put there goes aside first (a folder of his
    // would refuse the rename), also when he puts it back meanwhile. Both
    // names are reached through their folders' descriptors.
    int result = 0;
    tlibc::Beneath live;
    if (!tlibc::ParentOf(TERV_SHARE_DB_PATH, live)) {
        syslog(LOG_ERR, "%s:%d open the folder of [%s] failed. errno=%d/%m", TLIBC_SRC_FILE, __LINE__,
               TERV_SHARE_DB_PATH, errno);
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        result = -1;
    }
    const tlibc::RaceDeadline deadline;
    while (result == 0) {
        tlibc::SetAsideForeignAt(live.dir, live.name.c_str(), S_IFREG);
        if (renameat(folder.Fd(), kShareDbName, live.dir, live.name.c_str()) == 0) break;
        const int err = errno;
        if ((err == EISDIR || err == ENOTEMPTY || err == EEXIST) && !deadline.Passed()) continue;
        syslog(LOG_ERR, "%s:%d rename(%s, %s) = (%d)/%m", TLIBC_SRC_FILE, __LINE__, tmp.c_str(), TERV_SHARE_DB_PATH,
               err);
        TLIBC_ERR_SET(err == EACCES ? TLIBC_ERR_PERMISSION_DENIED : TLIBC_ERR_RENAME_FAILED);
        result = -1;
    }
    TERVShareDBClose(db);
    return result;
}

int TERVShareDBCheckAndRebuild(TERV_SHARE_DB **ppDb)
{
    if (ppDb == nullptr || *ppDb == nullptr || (*ppDb)->pDb == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    TERV_SHARE_DB *db = *ppDb;
    struct stat st {};
    bool rebuild = false;
    // A link at the name is no database.
    if (lstat(TERV_SHARE_DB_PATH, &st) != 0 || !S_ISREG(st.st_mode)) {
        syslog(LOG_ERR, "%s:%d stat(%s) failed, so rebuild db. (errno=%s)", TLIBC_SRC_FILE, __LINE__,
               TERV_SHARE_DB_PATH, strerror(errno));
        rebuild = true;
    } else if (st.st_size < 8192) {
        syslog(LOG_ERR, "%s:%d st_size(%s)=%lld, so rebuild db.", TLIBC_SRC_FILE, __LINE__, TERV_SHARE_DB_PATH,
               static_cast<long long>(st.st_size));
        rebuild = true;
    }
    if (!rebuild) {
        const int deprecated = TLIBCBdbDeprecatedGet(db->pDb);
        if (deprecated < 0) return -1;
        if (deprecated == 1) return ReopenLive(db, false) == 0 ? 1 : -1;
        if (deprecated != 0) return deprecated;
        struct stat conf {};
        if (stat(TERV_SMB_CONF, &conf) != 0) {
            TLIBC_ERR_SET(errno == EACCES   ? TLIBC_ERR_PERMISSION_DENIED
                          : errno == ENOMEM ? TLIBC_ERR_OUT_OF_MEMORY
                          : errno == ENOENT ? TLIBC_ERR_NOT_EXIST
                                            : TLIBC_ERR_STAT_FAILED);
            return -1;
        }
        const int need = tlibc::BdbSourceNeedsRebuild(db->pDb, conf);
        if (need != 1) return need;
    }
    if (TERVShareDBRebuild() != 0) return -1;
    // Holders of the replaced file learn from this mark that they must reopen.
    if (TLIBCBdbDeprecatedSet(db->pDb, 1) != 0) return -1;
    return ReopenLive(db, false) == 0 ? 1 : -1;
}

int TERVShareDBBuild(FILE *fpConf, TERV_SHARE_DB *pDb)
{
    if (fpConf == nullptr || pDb == nullptr || pDb->pDb == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    tlibc::SzList list(TLIBCSzListAlloc(512));
    tlibc::SzHash hash(TLIBCSzHashAlloc(1024));
    if (list.p == nullptr || hash.p == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    // smb.conf as it was before the read: a change made meanwhile is not
    // taken for built.
    tlibc::BdbSourceStamp stamp;
    if (!tlibc::BdbSourceStampTake(fileno(fpConf), &stamp)) {
        syslog(LOG_ERR, "%s:%d fstat() failed!! errno=%d/%m", TLIBC_SRC_FILE, __LINE__, errno);
        return -1;
    }
    int type = kNoSection;
    char name[495] = "";
    // Opened at the first share and kept for the rest of the file.
    ShareConfAccounts accounts;
    // A section that fails because the account databases cannot be opened
    // or read would be lost from smb.conf at the next write, or stored
    // without members: the build fails instead, with the failure's code.
    bool accountsMissing = false;
    int accountsCode = TLIBC_ERR_OPEN_FAILED;
    auto storeGathered = [&]() {
        if (type != kNoSection && ShareDBSetOne(pDb, list.p, hash.p, name, type, &accounts) != 0) {
            syslog(LOG_ERR, "%s:%d ShareDBSetOne() failed! terverr=0x%04X", TLIBC_SRC_FILE, __LINE__, TLIBCErrGet());
            if (type == kShareSection && hash.p->nItem > 0 &&
                (TLIBCErrGet() == TLIBC_ERR_OPEN_FAILED || accounts.listFailed)) {
                accountsMissing = true;
                accountsCode = TLIBCErrGet();
            }
        }
        TLIBCSzListClear(list.p);
        TLIBCSzHashClear(hash.p);
    };

    struct Line : tlibc::Slot<char, free> {
        size_t cb = 0;
    } buf;
    ssize_t len;
    tlibc::SzList pair(TLIBCSzListAlloc(512));
    if (pair.p == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    while (!accountsMissing && (len = getline(&buf.p, &buf.cb, fpConf)) >= 0) {
        char *line = buf.p;
        if (TLIBCFileLineIsSection(line, static_cast<int>(len))) {
            storeGathered();
            if (ShareSectionNameParse(line, name, sizeof name) != 0) {
                syslog(LOG_ERR, "%s:%d Failed to parse section name[%s], terverr=0x%04X", TLIBC_SRC_FILE, __LINE__,
                       line, TLIBCErrGet());
                type = kNoSection;
                continue;
            }
            type = TERVShareSectionTypeGet(name) == 1 ? kReservedSection : kShareSection;
            if (type == kReservedSection && TLIBCSzListPush(&list.p, name) < 0) {
                syslog(LOG_ERR, "%s:%d TLIBCSzListPush [%s] failed!! terverr=0x%04X", TLIBC_SRC_FILE, __LINE__, name,
                       TLIBCErrGet());
                type = kNoSection;
            }
            continue;
        }
        if (type == kNoSection) continue;
        TLIBCStrTrimSpace(line, nullptr);
        bool ok = true;
        if (type == kReservedSection) {
            ok = TLIBCSzListPush(&list.p, line) >= 0;
        } else if (line[0] != '\0') {
            TLIBCSzListClear(pair.p);
            ok = strchr(line, '=') != nullptr && line[0] != '=' && TLIBCStrSepPair(line, &pair.p) >= 0 &&
                 pair.p->nItem == 2 && TLIBCSzListGet(pair.p, 0)[0] != '\0' &&
                 TLIBCSzHashSetValue(&hash.p, TLIBCSzListGet(pair.p, 0), TLIBCSzListGet(pair.p, 1)) >= 0;
        }
        if (!ok) {
            syslog(LOG_ERR, "%s:%d Failed to set section data. section[%s], terverr=0x%04X", TLIBC_SRC_FILE,
                   __LINE__, name, TLIBCErrGet());
            TLIBCSzListClear(list.p);
            TLIBCSzHashClear(hash.p);
            type = kNoSection;
        }
    }
    if (!accountsMissing) storeGathered();
    if (accountsMissing) {
        TLIBC_ERR_SET(accountsCode);
        return -1;
    }
    if (!feof(fpConf)) {
        syslog(LOG_ERR, "%s:%d Fail to read the end of the file. errno=%d/%m", TLIBC_SRC_FILE, __LINE__, errno);
        TLIBC_ERR_SET(TLIBC_ERR_READ_FAILED);
        return -1;
    }
    if (tlibc::BdbSourceStampSet(pDb->pDb, stamp) != 0) {
        syslog(LOG_ERR, "%s:%d TLIBCBdbConfSyncTimeSet() failed!! terverr=0x%04X", TLIBC_SRC_FILE, __LINE__,
               TLIBCErrGet());
        return -1;
    }
    return 0;
}
