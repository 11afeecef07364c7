// Building the group database from the group files, members kept only when the user exists.
#include <sys/stat.h>
#include <syslog.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "account_build.h"
#include "terv_group.h"
#include "terv_user.h"
#include "tlibc_check.h"
#include "tlibc_raii.h"

namespace {

// Fills the three group databases in one pass: "/etc/group" gives the name file (name to line) and
// the id file (gid to name), an LDAP list adds to the name file, and "/etc/group_desc" gives the
// desc file. Source stamps are taken when a file is opened or built from, but written only after
// the builds, so a build that stops early sets no new stamp. The stamps can also be renewed alone,
// without reading the groups again.
constexpr char kGroup[] = "/etc/group";
constexpr char kGroupDesc[] = "/etc/group_desc";
constexpr char kLdapGroup[] = "/usr/terv/etc/private/ldap_group";

// Key buffers of the builds.
constexpr size_t kGroupKeyLimit = 129;
constexpr size_t kDescKeyLimit = 128;
constexpr size_t kLdapKeyLimit = 256;

using UserDbOwner = tlibc::Slot<TERV_USER_DB, TERVUserDBClose>;

// Each group with its members normalised: only existing users, as stored.
int GroupLinesBuild(TERV_GROUP_DB *pDb, tlibc::BdbSourceStamp *stamp)
{
    if (!TLIBC_ARG_CHECK_QUIET(pDb->pDbName != nullptr && pDb->pDbId != nullptr)) return -1;
    tlibc::File fp(fopen(kGroup, "r"));
    if (!fp) {
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return -1;
    }
    // Taken before the first line is read, so that a change during the build cannot give the old
    // content a newer stamp.
    if (!terv_share::StampTake(fp.get(), kGroup, stamp)) return -1;
    UserDbOwner users{TERVUserDBOpenChecked()};
    if (users.p == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return -1;
    }
    terv_share::NameKey key;
    tlibc::HeapPtr<char> members;
    size_t cbMembers = 0;
    const int rc = terv_share::ForEachLine(fp.get(), true, [&](char *line) {
        terv_share::IdLine parts;
        const int parsed = terv_share::IdLineParse(line, &parts);
        // A skipped line returns 0, just as a stored one does; a negative result is handed on as
        // the failure.
        if (parsed <= 0) return parsed;
        if (!key.Make(parts.name.c_str(), kGroupKeyLimit)) return -1;
        // The call gets the address of the raw pointer and may replace it, so ownership is given
        // up first and taken back before the result is checked. Otherwise the early return could
        // leak the list or free it twice.
        char *list = members.release();
        const int valid = TERVUserGetValidUserList2(parts.rest, &list, &cbMembers, nullptr, users.p);
        members.reset(list);
        if (valid != 0) {
            syslog(LOG_ERR, "%s:%d TERVUserGetValidUserList2() failed! terverr=0x%04X", TLIBC_SRC_FILE, __LINE__,
                   TLIBCErrGet());
            return -1;
        }
        // With no user "ghost", "staff:x:100:ann,ghost" is stored as "staff:x:100:ann".
        const std::string value = std::string(line, parts.idEnd) + ":" + members.get();
        if (terv_share::TextSet(pDb->pDbName, key.data(), key.size(), value.c_str()) != 0) return -1;
        const terv_share::IdKey gidKey(static_cast<uint32_t>(parts.id));
        // The key spans the whole text buffer, not just its digits, so a lookup must pass the same
        // size.
        return terv_share::TextSet(pDb->pDbId, gidKey.text, sizeof(gidKey.text), key.data());
    });
    if (rc == -2) {
        syslog(LOG_ERR, "%s:%d feof failed. errno=%d/%m", TLIBC_SRC_FILE, __LINE__, errno);
        TLIBC_ERR_SET(TLIBC_ERR_READ_FAILED);
    }
    return rc == 0 ? 0 : -1;
}

// "/etc/group" into the id and the name file, "/etc/group_desc" into desc.
int StampsSet(TERV_GROUP_DB *pDb, const tlibc::BdbSourceStamp &group, const tlibc::BdbSourceStamp &desc)
{
    if (terv_share::StampSet(pDb->pDbId, group) != 0 || terv_share::StampSet(pDb->pDbName, group) != 0) return -1;
    return terv_share::StampSet(pDb->pDbDesc, desc);
}

}  // namespace

// LDAP groups go into the name file alone; the id file gets nothing from them here.
int GroupDBLDAPBuild(TLIB_BDB *pDbName)
{
    return terv_share::LdapBuild(pDbName, kLdapGroup, kLdapKeyLimit, ":x:-1:", true, "ldap group");
}

// A null file is opened here and closed on return; a caller's file is left open. Both stamps are
// taken before either is written, so an unreadable source changes no database.
int GroupDbConfSyncTimeSet(TERV_GROUP_DB *pDb, FILE *fpGroup, FILE *fpDesc)
{
    if (!TLIBC_ARG_CHECK_QUIET(pDb != nullptr && pDb->pDbName != nullptr && pDb->pDbId != nullptr &&
                               pDb->pDbDesc != nullptr)) {
        return -1;
    }
    tlibc::File ownGroup(fpGroup == nullptr ? fopen(kGroup, "r") : nullptr);
    tlibc::File ownDesc(fpDesc == nullptr ? fopen(kGroupDesc, "r") : nullptr);
    FILE *group = fpGroup != nullptr ? fpGroup : ownGroup.get();
    FILE *desc = fpDesc != nullptr ? fpDesc : ownDesc.get();
    if (group == nullptr || desc == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return -1;
    }
    tlibc::BdbSourceStamp groupStamp;
    tlibc::BdbSourceStamp descStamp;
    if (!terv_share::StampTake(group, kGroup, &groupStamp) || !terv_share::StampTake(desc, kGroupDesc, &descStamp)) {
        return -1;
    }
    return StampsSet(pDb, groupStamp, descStamp);
}

int TERVGroupDBBuild(TERV_GROUP_DB *pDb)
{
    if (!TLIBC_ARG_CHECK_QUIET(pDb != nullptr)) return -1;
    tlibc::BdbSourceStamp group;
    tlibc::BdbSourceStamp desc;
    if (GroupLinesBuild(pDb, &group) != 0) return -1;
    if (terv_share::NextIdBuild(pDb->pDbId, kGroup, "_@GID__INDEX@_", 65536, 95536, "#CURRENT_GID") != 0) {
        return -1;
    }
    // A failed LDAP build is logged and reported as an event, but the local groups still complete
    // the build.
    if (GroupDBLDAPBuild(pDb->pDbName) != 0) {
        syslog(LOG_ERR, "%s:%d GroupDBLDAPBuild() failed! " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
        terv_share::LdapBuildFailedEvent();
    }
    if (!TLIBC_ARG_CHECK_QUIET(pDb->pDbDesc != nullptr)) return -1;
    if (terv_share::LineBuild(pDb->pDbDesc, kGroupDesc, ":", kDescKeyLimit, "group", true, false, &desc) != 0) {
        return -1;
    }
    return StampsSet(pDb, group, desc);
}
