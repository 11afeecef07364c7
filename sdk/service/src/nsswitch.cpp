// The LDAP and Windows-domain services of the name service switch.
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "terv_nsswitch.h"
#include "tlibc_check.h"
#include "tlibc_err.h"
#include "tlibc_file_key_value.h"
#include "tlibc_file_util.h"
#include "tlibc_proc.h"
#include "tlibc_str.h"

namespace {

// Adds or removes the ldap and winbind services on the passwd, shadow and group lines of the name
// service switch file. The two public switches go through Switch, which calls TERVLDAPNSSSet once
// per database and step, and each call reads one line and writes it back. A failure part way
// returns -1 and leaves the earlier edits in place.
constexpr const char *kDatabases[] = {"passwd", "shadow", "group"};

// Removes `other`, applies the flag to `service`, and with 1 lists `other`
// again after it, for each of the three databases.
int Switch(const char *service, const char *other, int enable)
{
    // Taking the other service out first lets it come back behind the new one. Enabling ldap on
    // "passwd: files winbind" gives "passwd: files", then "passwd: files ldap", then "passwd:
    // files ldap winbind".
    for (const char *db : kDatabases) {
        if (TERVLDAPNSSSet(db, other, 0) < 0) return -1;
    }
    for (const char *db : kDatabases) {
        if (TERVLDAPNSSSet(db, service, enable) < 0) return -1;
    }
    if (enable == 1) {
        for (const char *db : kDatabases) {
            if (TERVLDAPNSSSet(db, other, 1) < 0) return -1;
        }
    }
    return 0;
}

}  // namespace

int TERVLDAPNSSSet(const char *szDatabase, const char *szService, int add)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != szDatabase) || !TLIBC_ARG_CHECK(NULL != szService)) return -1;
    // A missing file is first made from the defaults, and the edit then goes on with the copy.
    if (!TLIBCFileIsRegular(TERV_NSSWITCH_FILE)) {
        syslog(LOG_ERR, "%s:%d File %s is not found, trying to copy from %s", TLIBC_SRC_FILE, __LINE__,
               TERV_NSSWITCH_FILE, TERV_NSSWITCH_DEFAULTS_FILE);
        TLIBC_RUN copy;
        copy.argv = {"/bin/cp", TERV_NSSWITCH_DEFAULTS_FILE, TERV_NSSWITCH_FILE};
        copy.asCaller = true;
        if (TLIBCProcRun(&copy) != 0) {
            syslog(LOG_ERR, "%s:%d File %s is not found", TLIBC_SRC_FILE, __LINE__, TERV_NSSWITCH_DEFAULTS_FILE);
            TLIBC_ERR_SET(TLIBC_ERR_FILE_NOT_FOUND);
            return -1;
        }
    }

    const std::string head = std::string(szDatabase) + ":";
    char line[1024] = {};
    int found = TLIBCFileGetLine(TERV_NSSWITCH_FILE, head.c_str(), line, sizeof line, TLIBC_FILE_MATCH_HEAD);
    if (found < 0) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_FORMAT);
        return -1;
    }
    // A database with no line is not an error, and no line is made for it.
    if (found == 0) return 0;

    bool listed = TLIBCFileLineMatch(line, szService, 0) == 1;
    char newLine[1024];
    if (add == 1) {
        if (listed) return 0;
        // A line that would not fit is refused, so a shortened one is not written.
        if (snprintf(newLine, sizeof newLine, "%s %s", line, szService) >= static_cast<int>(sizeof newLine)) {
            TLIBC_ERR_SET(TLIBC_ERR_BUFFER_TOO_SMALL);
            return -1;
        }
    } else if (add == 0) {
        if (!listed) return 0;
        // Tried with its leading space first, so that no double blank stays behind; the bare name
        // covers a line such as "passwd:ldap".
        const std::string spaced = std::string(" ") + szService;
        if (TLIBCStrRemove(line, spaced.c_str(), newLine, sizeof newLine) != 1 &&
            TLIBCStrRemove(line, szService, newLine, sizeof newLine) != 1) {
            return -1;
        }
    } else {
        // Values other than 0 and 1 change nothing and count as success.
        return 0;
    }
    // The line that was read is the one replaced: a line that merely holds
    // "shadow:" (such as "gshadow:") is another database's.
    return TLIBCFileSetLine(TERV_NSSWITCH_FILE, head.c_str(), newLine, TLIBC_FILE_MATCH_HEAD) == 1 ? 0 : -1;
}

int TERVLDAPNSSwitchSet(int enable)
{
    return Switch("ldap", "winbind", enable);
}

// The mirror of TERVLDAPNSSwitchSet: enabling puts winbind ahead of a newly added ldap.
int TERVWinNSSwitchSet(int enable)
{
    return Switch("winbind", "ldap", enable);
}
