// What the model can do, read once from the defaults file, and whole-value key copies under "/tmp".
#include <strings.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tlibc_check.h"
#include "tlibc_conf.h"
#include "tlibc_file_key_value.h"
#include "tlibc_fixed_path.h"
#include "tlibc_proc.h"
#include "tlibc_tmp_names.h"

namespace {

constexpr const char *kDefaultsFile = TLIBC_INFO_DEFAULTS_FILE;
constexpr const char *kInfoFile = TLIBC_INFO_FILE;

struct Capability {
    bool known;
    int value;
};
Capability gSupportRaid = {false, 0};
Capability gSupportRaidGroup = {false, 0};
int gSupportSAS = -1;

// Asks the platform's key reader once and remembers whether it said "yes".
int AskOnce(Capability *cap, const char *szKey)
{
    if (cap->known) return cap->value;
    cap->known = true;
    TLIBC_RUN run;
    run.argv = {"/bin/get_key_value", kDefaultsFile, szKey};
    run.asCaller = true;
    run.out.mode = TLIBC_RUN_CAPTURE;
    run.err.mode = TLIBC_RUN_INHERIT;
    if (TLIBCProcRun(&run) < 0 && run.waitStatus == -1) {
        const std::string cmd = run.argv[0] + " " + run.argv[1] + " " + run.argv[2];
        syslog(LOG_ERR, "%s:%d Failed to popen cmd = '%s', errno=%m", TLIBC_SRC_FILE, __LINE__, cmd.c_str());
        return cap->value;
    }
    if (strncasecmp(run.out.captured.c_str(), "yes", 3) == 0) cap->value = 1;
    return cap->value;
}

// "/tmp/<key>" and its temporary "/tmp/<key>.tmp"; false when a path would
// not fit, since a cut name could be another key's copy.
bool CopyPath(char (&path)[64], const char *szKey, const char *suffix)
{
    int n = snprintf(path, sizeof path, TLIBC_TMP_KEY_COPY_FORMAT, szKey, suffix);
    return n >= 0 && static_cast<size_t>(n) < sizeof path;
}

// The key's whole value from the settings file: a copy that kept only what
// fits a small buffer would leave readers a list without its end, or the
// older copy. false when the key is absent or cannot be read.
bool WholeValue(const char *szKey, std::string *pValue)
{
    // The file may grow between the size and the read: then ask again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int need = TLIBCFileGetKeyValue(kInfoFile, szKey, nullptr, 0, 0);
        if (need <= 0) return false;
        pValue->assign(static_cast<size_t>(need), '\0');
        const int got = TLIBCFileGetKeyValue(kInfoFile, szKey, pValue->data(), need, 0);
        if (got > 0) {
            pValue->resize(static_cast<size_t>(got) - 1);
            return true;
        }
        if (got == 0 || TLIBCErrGet() != TLIBC_ERR_BUFFER_TOO_SMALL) return false;
    }
    return false;
}

}  // namespace

int TLIBCConfDefaultKeyIsYes(const char *szKey)
{
    if (szKey == nullptr) return 0;
    char value[5];
    if (TLIBCFileGetKeyValue(kDefaultsFile, szKey, value, sizeof value, 0) <= 0) return 0;
    return strcasecmp(value, "yes") == 0 ? 1 : 0;
}

int TLIBCConfMaxDisksGet()
{
    constexpr const char *kKey = "maxdisks";
    char value[64];
    if (TLIBCFileGetKeyValue(kDefaultsFile, kKey, value, sizeof value, 0) <= 0) {
        syslog(LOG_ERR, "%s:%d Failed to TLIBCFileGetKeyValue(%s,%s)", TLIBC_SRC_FILE, __LINE__, kDefaultsFile, kKey);
        return 0;
    }
    return atoi(value);
}

int TLIBCConfSupportRaid()
{
    return AskOnce(&gSupportRaid, "supportraid");
}

int TLIBCConfSupportRaidGroup()
{
    return AskOnce(&gSupportRaidGroup, "supportraidgroup");
}

int TLIBCConfSupportSAS()
{
    if (gSupportSAS < 0) gSupportSAS = TLIBCConfDefaultKeyIsYes("supportsas");
    return gSupportSAS;
}

int TLIBCINFOCopyKeyValToTmp(const char *szKey)
{
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != szKey)) return -1;
    char path[64];
    char tmpPath[64];
    if (!TLIBC_ARG_CHECK_QUIET(CopyPath(path, szKey, "") && CopyPath(tmpPath, szKey, ".tmp"))) return -1;
    std::string value;
    if (!WholeValue(szKey, &value)) return -1;

    // Everyone may write in "/tmp": the copy is made under a private name
    // and renamed over the old one, so that nothing planted at either name
    // is ever written through or waited on.
    tlibc::PrivateFile tmp(tmpPath);
    if (!tmp.Made()) {
        syslog(LOG_ERR, "%s:%d failed to create/truncate file %s", TLIBC_SRC_FILE, __LINE__, tmp.Path());
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return -1;
    }
    // Closed before the rename: a write that fails only at close (a full
    // disk) must not replace a good copy.
    if (!tlibc::WriteAll(tmp.Fd(), value) || fchmod(tmp.Fd(), 0644) != 0 || !tmp.Close()) {
        syslog(LOG_ERR, "%s:%d failed to write %s to file %s", TLIBC_SRC_FILE, __LINE__, value.c_str(), tmp.Path());
        TLIBC_ERR_SET(TLIBC_ERR_WRITE_FAILED);
        return -1;
    }
    if (!tmp.MoveTo(path)) {
        syslog(LOG_ERR, "%s:%d failed to rename %s to %s", TLIBC_SRC_FILE, __LINE__, tmp.Path(), path);
        TLIBC_ERR_SET(TLIBC_ERR_RENAME_FAILED);
        return -1;
    }
    return 0;
}

int TLIBCINFOGetKeyValFromTmp(const char *szKey, char *szValue, int cbValue)
{
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != szKey)) return -1;
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != szValue)) return -1;
    if (!TLIBC_ARG_CHECK_QUIET(0 < cbValue)) return -1;
    char path[64];
    if (!TLIBC_ARG_CHECK_QUIET(CopyPath(path, szKey, ""))) return -1;
    // A link or FIFO planted at the copy's name is no copy.
    FILE *fp = tlibc::FopenRegular(path, "r");
    if (fp == nullptr) return -1;
    // An empty copy leaves the buffer as it was.
    char *got = fgets(szValue, cbValue, fp);
    (void)got;
    fclose(fp);
    return 0;
}
