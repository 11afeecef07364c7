// Migration steps of the Windows file service: its highest protocol, system accounts out of its passwords.
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "step_support.h"
#include "tlibc_file_rewrite.h"
#include "tlibc_line_reader.h"
#include "tlibc_file_section.h"
#include "tlibc_raii.h"
#include "updt_smb_steps.h"

using tlibc::SzHash;

namespace {

const char kSmbPasswd[] = "/usr/terv/etc/private/smbpasswd";

// The text after the line's first ":" is a uid below 1024 that ends at the
// next ":": a system account, which the Samba password file must not hold.
bool IsSystemAccount(const char *line)
{
    const char *p = line + strspn(line, " \t");
    if (*p == '#' || *p == '\n' || *p == '\0') return false;
    const char *colon = strchr(p, ':');
    if (colon == nullptr) return false;
    const char *digits = colon + 1;
    char *end = nullptr;
    errno = 0;
    unsigned long uid = strtoul(digits, &end, 10);
    if (end == digits || *end != ':' || errno == ERANGE) return false;
    return uid <= 1023;
}

}  // namespace

int UpdateSmbConfMaxProtocol(const char *szConfPath)
{
    SzHash hash(TLIBCSzHashAlloc(1024));
    if (hash.p == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to alloc hash, (%m)" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
               TLIBC_ERR_ARGS);
        return -1;
    }
    if (TLIBCFileGetSection(szConfPath, "global", &hash.p) <= 0) {
        syslog(LOG_ERR, "%s:%d TLIBCFileGetSection(%s, %s) fail (%m)" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
               szConfPath, "global", TLIBC_ERR_ARGS);
        return -1;
    }
    if (TLIBCSzHashGetValue(hash.p, "max protocol") == nullptr) return 0;
    if (TLIBCSzHashRemoveKey(hash.p, "max protocol") == nullptr) {
        syslog(LOG_ERR, "%s:%d Fail to TLIBCSzHashRemoveKey(%s) for [%s = %s]" TLIBC_ERR_FMT, TLIBC_SRC_FILE,
               __LINE__, "max protocol", "smb2", szConfPath, TLIBC_ERR_ARGS);
        return -1;
    }
    if (TLIBCFileSetSection(szConfPath, "global", nullptr, hash.p, "\t%s=%s\n") != 1) {
        syslog(LOG_ERR, "%s:%d Fail to TLIBCFileSetSection(%s, %s) for adding 'admin users'" TLIBC_ERR_FMT,
               TLIBC_SRC_FILE, __LINE__, szConfPath, "global", TLIBC_ERR_ARGS);
        return -1;
    }
    return 0;
}

int MigrateSmbMaxProtocol(void)
{
    int defaults = UpdateSmbConfMaxProtocol("/usr/terv/etc.defaults/smb.conf");
    int live = UpdateSmbConfMaxProtocol("/usr/terv/etc/smb.conf");
    return (defaults < 0 || live < 0) ? -1 : 0;
}

int UpdateSmbMaxProtocol(void)
{
    return MigrateSmbMaxProtocol();
}

int UpdateSmbPasswd(void)
{
    // A FIFO or a device there is neither waited on nor read.
    tlibc::File in = tlibc::OpenToRead(kSmbPasswd);
    if (!in) {
        if (errno == EINVAL) syslog(LOG_ERR, "%s:%d %s is not a regular file", TLIBC_SRC_FILE, __LINE__, kSmbPasswd);
        return -1;
    }

    // The copy keeps the owner and mode 0600 that mkstemp gives it.
    tlibc::FileRewrite out(kSmbPasswd);
    out.SetOwnerAndMode(geteuid(), getegid(), 0600);
    if (!out.Begin()) {
        if (out.TempPath().empty()) {
            syslog(LOG_ERR, "%s:%d mkstemp tmpfile failed, %m", TLIBC_SRC_FILE, __LINE__);
        } else {
            syslog(LOG_ERR, "%s:%d open tmpfile failed, %m", TLIBC_SRC_FILE, __LINE__);
        }
        return -1;
    }

    char *line = nullptr;
    size_t cap = 0;
    while (getline(&line, &cap, in.get()) >= 0) {
        if (IsSystemAccount(line)) continue;
        if (!out.Write(line)) syslog(LOG_ERR, "%s:%d fputs failed (%m) %s", TLIBC_SRC_FILE, __LINE__, line);
    }
    free(line);

    if (ferror(in.get())) {
        syslog(LOG_ERR, "%s:%d read smbpasswd failed (%m) %d", TLIBC_SRC_FILE, __LINE__, errno);
        TLIBC_ERR_SET(TLIBC_ERR_READ_FAILED);
        return -1;
    }
    // The copy replaces the accounts file: it must be complete on disk first.
    if (ferror(out.Out())) {
        TLIBC_ERR_SET(TLIBC_ERR_WRITE_FAILED);
    } else if (out.Commit()) {
        return 0;
    }
    if (TLIBCErrGet() == TLIBC_ERR_RENAME_FAILED) {
        syslog(LOG_ERR, "%s:%d rename [%s] failed (%m)", TLIBC_SRC_FILE, __LINE__, out.TempPath().c_str());
    } else {
        syslog(LOG_ERR, "%s:%d write [%s] failed (%m) %d", TLIBC_SRC_FILE, __LINE__, out.TempPath().c_str(), errno);
    }
    return -1;
}
