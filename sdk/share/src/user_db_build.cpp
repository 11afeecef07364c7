// Building the user database from the account files, application rights and LDAP lists.
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "account_build.h"
#include "account_db.h"
#include "terv_user.h"
#include "tlibc_check.h"
#include "tlibc_line_reader.h"
#include "tlibc_raii.h"
#include "tlibc_str.h"
#include "tlibc_szlist.h"

using terv_share::NameKey;

namespace {

constexpr char kPasswd[] = "/etc/passwd";
constexpr char kShadow[] = "/etc/shadow";
constexpr char kUserConf[] = "/etc/tervuser.conf";
constexpr char kSmbPasswd[] = "/usr/terv/etc/private/smbpasswd";
constexpr char kAppPrivilege[] = "/etc/tervappprivilege.conf";
constexpr char kLdapUser[] = "/usr/terv/etc/private/ldap_user";

// Key buffers of the builds.
constexpr size_t kPasswdKeyLimit = 493;
// Lookups by name in this database build their keys with the same limit of 492, so a change here
// has to be made there too.
constexpr size_t kLineKeyLimit = 492;
constexpr size_t kLdapKeyLimit = 984;

// The stamp of each file, from the read of the source that filled it: the
// uid file takes the one of "/etc/passwd".
struct UserStamps {
    tlibc::BdbSourceStamp passwd, shadow, misc, smb, appPrivilege, aging;
};

// One pass over the file fills two databases: the name file maps a name key to the whole line, the
// uid file maps a uid to that name key. A lookup by uid therefore takes two steps, from uid to key
// and from key to line.
int UserDBPasswdBuild(TERV_USER_DB *pDb, tlibc::BdbSourceStamp *stamp)
{
    if (!TLIBC_ARG_CHECK_QUIET(pDb->pDbName != nullptr && pDb->pDbUid != nullptr)) return -1;
    tlibc::File fp = tlibc::OpenToRead(kPasswd);
    if (!fp) {
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return -1;
    }
    // Taken before the first line is read, so an edit made while the lines are being read is not
    // hidden behind a newer stamp.
    if (!terv_share::StampTake(fp.get(), kPasswd, stamp)) return -1;
    NameKey key;
    const int rc = terv_share::ForEachLine(fp.get(), true, [&](char *line) {
        terv_share::IdLine parts;
        const int parsed = terv_share::IdLineParse(line, &parts);
        // A result of 0 skips the line and lets the loop go on; a negative one is passed on as a
        // failure and makes the build return -1.
        if (parsed <= 0) return parsed;
        if (!key.Make(parts.name.c_str(), kPasswdKeyLimit)) return -1;
        // The value is the full line, which UserDBPasswdUnpack later splits into seven fields, so
        // the parse above must leave the text whole.
        if (terv_share::TextSet(pDb->pDbName, key.data(), key.size(), line) != 0) return -1;
        const terv_share::IdKey uidKey(static_cast<uint32_t>(parts.id));
        // The name is stored in its key form, not as spelled in the file, because
        // UserGetByUIDFromDB hands it to UserDBGet as the next key without converting it.
        return terv_share::TextSet(pDb->pDbUid, uidKey.text, sizeof(uidKey.text), key.data());
    });
    // The read error is set for -2 alone. After other failures the error code stays as the failing
    // step left it.
    if (rc == -2) {
        syslog(LOG_ERR, "%s:%d feof failed. errno=%d/%m", TLIBC_SRC_FILE, __LINE__, errno);
        TLIBC_ERR_SET(TLIBC_ERR_READ_FAILED);
    }
    return rc == 0 ? 0 : -1;
}

// One line: the first field -> the others, decoded, as a sorted list. A line
// that cannot be stored is left out.
void AppPrivLineBuild(TLIB_BDB *pDb, const char *line)
{
    tlibc::SzList fields(TLIBCSzListAlloc(512));
    tlibc::SzList items(TLIBCSzListAlloc(512));
    if (fields.p == nullptr || items.p == nullptr || TLIBCStrSep(line, ":", &fields.p) < 1) return;
    std::string decoded;
    // Field 0 is the key, so the items start at 1. A line "x:b:a" is stored under "x" as the
    // sorted list a, b.
    for (int i = 1; i < fields.p->nItem; ++i) {
        const char *field = TLIBCSzListGet(fields.p, i);
        // Sized to the encoded text and its null, which is enough as long as decoding does not
        // lengthen a field. A field that fails to decode drops the whole line, so no shortened
        // list of rights is stored.
        decoded.resize(strlen(field) + 1);
        if (TLIBCStrDecodeColon(field, decoded.data(), decoded.size()) < 0) return;
        if (TLIBCSzListPush(&items.p, decoded.c_str()) < 0) return;
    }
    TLIBCSzListSort(items.p, TLIBC_SZLIST_SORT_BYTE);
    TLIBCListDBWrite(pDb, TLIBCSzListGet(fields.p, 0), items.p, 0);
}

// A source that cannot be opened fails the whole user build, while a single line that cannot be
// stored does not.
int UserDBAppPrivBuild(TLIB_BDB *pDb, tlibc::BdbSourceStamp *stamp)
{
    if (!TLIBC_ARG_CHECK_QUIET(pDb != nullptr)) return -1;
    tlibc::File fp(fopen(kAppPrivilege, "r"));
    if (!fp) {
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return -1;
    }
    if (!terv_share::StampTake(fp.get(), kAppPrivilege, stamp)) return -1;
    const int rc = terv_share::ForEachLine(fp.get(), true, [&](char *line) {
        AppPrivLineBuild(pDb, line);
        // Returns 0 whatever became of the line, so a nonzero result of the loop comes from
        // reading and is reported as a read failure below.
        return 0;
    });
    if (rc != 0) TLIBC_ERR_SET(TLIBC_ERR_READ_FAILED);
    return rc == 0 ? 0 : -1;
}

// Writes each stamp into the database file it describes. The first failure ends the loop, and
// files handled before it keep their new stamps.
int StampsSet(TERV_USER_DB *pDb, const UserStamps &stamps)
{
    // All seven files must be open. A handle without the shadow or smb file, as a caller without
    // access to the hashes may hold, is refused before any stamp is written.
    if (!TLIBC_ARG_CHECK_QUIET(pDb != nullptr && pDb->pDbName != nullptr && pDb->pDbUid != nullptr &&
                               pDb->pDbSmb != nullptr && pDb->pDbMisc != nullptr && pDb->pDbShadow != nullptr &&
                               pDb->pDbAppPrivilege != nullptr && pDb->pDbAging != nullptr)) {
        return -1;
    }
    const struct {
        TLIB_BDB *db;
        const tlibc::BdbSourceStamp &stamp;
    } files[] = {
        {pDb->pDbName, stamps.passwd}, {pDb->pDbUid, stamps.passwd},         {pDb->pDbShadow, stamps.shadow},
        {pDb->pDbMisc, stamps.misc},   {pDb->pDbSmb, stamps.smb},            {pDb->pDbAppPrivilege, stamps.appPrivilege},
        {pDb->pDbAging, stamps.aging},
    };
    for (const auto &f : files) {
        if (terv_share::StampSet(f.db, f.stamp) != 0) return -1;
    }
    return 0;
}

}  // namespace

// Fills one file with a separator chosen by the caller and hands back no stamp. TERVUserDBBuild
// calls terv_share::LineBuild itself because it needs the stamp of each read.
int UserDBGetLineBuild(TLIB_BDB *pDb, const char *szSource, const char *szSeparator)
{
    return terv_share::LineBuild(pDb, szSource, szSeparator, kLineKeyLimit, "user", false);
}

// Adds directory names to the name file and not to the uid file, so they cannot be found by uid
// there. With a name in front, ":x:-1:-1:::" splits into the seven fields UserDBPasswdUnpack
// demands: name, x, -1, -1 and three empty ones.
int UserDBLDAPBuild(TLIB_BDB *pDbName)
{
    return terv_share::LdapBuild(pDbName, kLdapUser, kLdapKeyLimit, ":x:-1:-1:::", false, "LDAP user");
}

// Alone, it stamps the files with the sources as they are now; the build
// stores the stamps of its own reads instead.
int UserDbConfSyncTimeSet(TERV_USER_DB *pDb)
{
    UserStamps stamps;
    const struct {
        const char *source;
        tlibc::BdbSourceStamp *stamp;
    } sources[] = {
        {kPasswd, &stamps.passwd},     {kShadow, &stamps.shadow},
        {kUserConf, &stamps.misc},     {kSmbPasswd, &stamps.smb},
        {kAppPrivilege, &stamps.appPrivilege},
    };
    for (const auto &s : sources) {
        // Its status only: callers that may not read "/etc/shadow" stamp too.
        const tlibc::Fd fd(open(s.source, O_PATH | O_CLOEXEC));
        if (fd.get() < 0 || !tlibc::BdbSourceStampTake(fd.get(), s.stamp)) {
            syslog(LOG_ERR, "%s:%d stat [%s] failed!! errno=%d/%m", TLIBC_SRC_FILE, __LINE__, s.source, errno);
            TLIBC_ERR_SET(TLIBC_ERR_STAT_FAILED);
            return -1;
        }
    }
    // The aging file is filled from "/etc/shadow" as well, so it shares that stamp.
    stamps.aging = stamps.shadow;
    return StampsSet(pDb, stamps);
}

// Fills an open, writable set of files in a fixed order. A failed step ends the build with -1
// before StampsSet runs, except for the LDAP step, which is logged and passed over.
int TERVUserDBBuild(TERV_USER_DB *pDb)
{
    if (!TLIBC_ARG_CHECK_QUIET(pDb != nullptr)) return -1;
    // /etc/shadow is readable by root only.
    terv_share::EffectiveRoot root(true);
    // Each member is filled by the read of its own source below and stored at the very end.
    UserStamps stamps;
    if (UserDBPasswdBuild(pDb, &stamps.passwd) != 0) {
        syslog(LOG_ERR, "%s:%d UserDBPasswdBuild() failed! terverr=0x%04X", TLIBC_SRC_FILE, __LINE__, TLIBCErrGet());
        return -1;
    }
    if (terv_share::NextIdBuild(pDb->pDbUid, kUserConf, "_@UID__INDEX@_", 1024, 5120, "#CURRENT_UID") != 0) {
        syslog(LOG_ERR, "%s:%d UserDBNextUidBuild() failed! terverr=0x%04X", TLIBC_SRC_FILE, __LINE__,
               TLIBCErrGet());
        return -1;
    }
    if (UserDBLDAPBuild(pDb->pDbName) != 0) {
        // Directory users are missing, local ones are still served.
        syslog(LOG_ERR, "%s:%d UserDBLDAPBuild() failed! TervErr=" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
               TLIBC_ERR_ARGS);
        terv_share::LdapBuildFailedEvent();
    }
    const struct {
        TLIB_BDB *db;
        const char *source;
        tlibc::BdbSourceStamp *stamp;
    } lineSources[] = {{pDb->pDbShadow, kShadow, &stamps.shadow},
                       {pDb->pDbMisc, kUserConf, &stamps.misc},
                       {pDb->pDbSmb, kSmbPasswd, &stamps.smb}};
    // A source that fails here ends the build, unlike the LDAP list, because local users need
    // these records.
    for (const auto &s : lineSources) {
        if (terv_share::LineBuild(s.db, s.source, ":", kLineKeyLimit, "user", false, false, s.stamp) != 0) {
            syslog(LOG_ERR, "%s:%d UserDBGetLineBuild() failed! terverr=0x%04X", TLIBC_SRC_FILE, __LINE__,
                   TLIBCErrGet());
            return -1;
        }
    }
    // The ages and expiry for callers that may not read the hashes.
    if (terv_share::LineBuild(pDb->pDbAging, kShadow, ":", kLineKeyLimit, "user", false, true, &stamps.aging) != 0) {
        syslog(LOG_ERR, "%s:%d UserDBGetLineBuild() failed! terverr=0x%04X", TLIBC_SRC_FILE, __LINE__,
               TLIBCErrGet());
        return -1;
    }
    if (UserDBAppPrivBuild(pDb->pDbAppPrivilege, &stamps.appPrivilege) != 0) {
        syslog(LOG_ERR, "%s:%d UserDBAppPrivBuild() failed! terverr=0x%04X", TLIBC_SRC_FILE, __LINE__,
               TLIBCErrGet());
        return -1;
    }
    // Comes last, with the stamps taken during the reads. A source edited after its read but
    // before this point thus keeps the older stamp and can still be seen as changed.
    if (StampsSet(pDb, stamps) != 0) {
        syslog(LOG_ERR, "%s:%d UserDbConfSyncTimeSet() failed! terverr=0x%04X", TLIBC_SRC_FILE, __LINE__,
               TLIBCErrGet());
        return -1;
    }
    return 0;
}
