// The PPPoE link: its switch, its account in the PPP files, and whether it runs.
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "terv_pppoe.h"
#include "tlibc_check.h"
#include "tlibc_file_key_value.h"
#include "tlibc_file_lock.h"
#include "tlibc_file_util.h"
#include "tlibc_proc.h"
#include "tlibc_raii.h"
#include "tlibc_str.h"

namespace {

constexpr char kSecretsTemp[] = "/etc/ppp/pap-secrets.tmp";
constexpr char kEnableKey[] = "pppoe_enable";
constexpr char kStart[] = "/usr/sbin/adsl-start > /dev/null 2>&1";
constexpr char kStop[] = "/usr/sbin/adsl-stop > /dev/null 2>&1";
constexpr char kConnect[] = "adsl-connect";

// "#" is a comment in the PPP files: the account name keeps it behind a
// backslash.
std::string EscapeHash(const char *name, size_t size)
{
    std::string out;
    for (size_t i = 0; i < size && name[i] != '\0'; ++i) {
        if (name[i] == '#') out += '\\';
        out += name[i];
    }
    if (out.size() > 511) out.resize(511);
    return out;
}

std::string UnescapeHash(const std::string &name)
{
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && i + 1 < name.size() && name[i + 1] == '#') continue;
        out += name[i];
    }
    return out;
}

// Writes the secrets line into a new file of mode 0600 beside the live one.
bool WriteSecretsTemp(const std::string &user, const char *password)
{
    unlink(kSecretsTemp);  // a stale one may have a wider mode
    int fd = open(kSecretsTemp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    FILE *raw = fd < 0 ? nullptr : fdopen(fd, "w");
    if (raw == nullptr) {
        syslog(LOG_ERR, "%s (%d) Failed to open tmp file to write PPPoE setting (%s)", __func__, __LINE__,
               strerror(errno));
        if (fd >= 0) close(fd);
        return false;
    }
    tlibc::File fp(raw);
    if (fprintf(fp.get(), "%s\t*\t%s\n", user.c_str(), password) < 0) {
        syslog(LOG_ERR, "%s (%d) Failed to write PPPoE setting (%s)", __func__, __LINE__, strerror(errno));
        return false;
    }
    if (fflush(fp.get()) != 0 || fsync(fileno(fp.get())) != 0) {
        syslog(LOG_ERR, "%s (%d) Failed to fflush PPPoE setting.(%s)", __func__, __LINE__, strerror(errno));
        return false;
    }
    return fclose(fp.release()) == 0;
}

}  // namespace

int TERVServicePPPoEEnable(int on)
{
    if (!TLIBC_ARG_CHECK((on == 1 || on == 0))) return -1;
    if (on == 0) {
        if (TLIBCINFOSetKeyValue(kEnableKey, "no") != 0) {
            TLIBCINFOSetKeyValue(kEnableKey, "yes");
            return -1;
        }
        TLIBCProcShellRun(kStop);
        return 0;
    }
    int result = -1;
    if (TLIBCINFOSetKeyValue(kEnableKey, "yes") == 0) {
        int status = TLIBCProcShellRun(kStart);
        if (status == 0) return 0;
        if (status == 19) result = 19;
    }
    TLIBCINFOSetKeyValue(kEnableKey, "no");
    return result;
}

int TERVServicePPPoESet(const TERV_PPPOE_CONF *pConf)
{
    if (pConf == nullptr ||
        tlibc::HasLineBreak(std::string_view(pConf->user, strnlen(pConf->user, sizeof pConf->user))) ||
        tlibc::HasLineBreak(std::string_view(pConf->password, strnlen(pConf->password, sizeof pConf->password)))) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        syslog(LOG_ERR, "%s (%d) bad parameter PPPoEConf", __func__, __LINE__);
        return -1;
    }
    char eth[sizeof pConf->eth + 1];
    snprintf(eth, sizeof eth, "%.*s", static_cast<int>(sizeof pConf->eth), pConf->eth);
    if (TLIBCFileSetKeyValue(TERV_PPPOE_CONF_FILE, "ETH", eth, "%s=%s\n") < 0) {
        syslog(LOG_ERR, "%s (%d) Failed to edit %s", __func__, __LINE__, TERV_PPPOE_CONF_FILE);
        return -1;
    }
    std::string user = EscapeHash(pConf->user, sizeof pConf->user);
    if (TLIBCFileSetKeyValue(TERV_PPPOE_CONF_FILE, "USER", user.c_str(), "%s=%s\n") < 0) {
        syslog(LOG_ERR, "%s (%d) Failed to edit %s", __func__, __LINE__, TERV_PPPOE_CONF_FILE);
        return -1;
    }
    char password[sizeof pConf->password + 1];
    snprintf(password, sizeof password, "%.*s", static_cast<int>(sizeof pConf->password), pConf->password);
    bool written = WriteSecretsTemp(user, password);
    explicit_bzero(password, sizeof password);
    if (!written) {
        TLIBC_ERR_SET(TLIBC_ERR_WRITE_FAILED);
        unlink(kSecretsTemp);
        return -1;
    }
    if (TLIBCFileRename(kSecretsTemp, TERV_PPPOE_SECRETS_FILE) != 0) {
        TLIBC_ERR_SET(TLIBC_ERR_RENAME_FAILED);
        syslog(LOG_ERR, "%s (%d) Failed to edit %s", __func__, __LINE__, TERV_PPPOE_SECRETS_FILE);
        unlink(kSecretsTemp);
        return -1;
    }
    chmod(TERV_PPPOE_SECRETS_FILE, 0600);
    return 0;
}

int TERVServicePPPoEGet(TERV_PPPOE_CONF *pConf)
{
    if (pConf == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        syslog(LOG_ERR, "%s (%d) bad parameter PPPoEConf", __func__, __LINE__);
        return -1;
    }
    memset(pConf, 0, sizeof *pConf);
    if (TLIBCFileGetKeyValue(TERV_PPPOE_CONF_FILE, "ETH", pConf->eth, sizeof pConf->eth, 0) <= 0) {
        syslog(LOG_ERR, "%s:%d Failed to get PPPoE ETH setting." TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
               TLIBC_ERR_ARGS);
        return -1;
    }
    char user[256] = {};
    if (TLIBCFileGetKeyValue(TERV_PPPOE_CONF_FILE, "USER", user, sizeof user, 0) <= 0 || user[0] == '\0') return 0;
    tlibc::File fp(fopen(TERV_PPPOE_SECRETS_FILE, "r"));
    if (!fp) {
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        syslog(LOG_ERR, "%s (%d) Failed to open %s", __func__, __LINE__, TERV_PPPOE_SECRETS_FILE);
        return -1;
    }
    char line[512];
    while (fgets(line, sizeof line, fp.get()) != nullptr) {
        if (line[0] == '#') continue;
        char *cursor = line;
        char *name = TLIBCStrSepNonEmpty(&cursor, "*");
        if (name == nullptr || cursor == nullptr) continue;
        TLIBCStrTrimSpace(name, nullptr);
        if (strcmp(name, user) != 0) continue;
        TLIBCStrTrimSpace(cursor, nullptr);
        snprintf(pConf->user, sizeof pConf->user, "%s", UnescapeHash(user).c_str());
        snprintf(pConf->password, sizeof pConf->password, "%s", cursor);
        break;
    }
    explicit_bzero(line, sizeof line);
    return 0;
}

int TERVServicePPPoEIsConnected(int repair)
{
    uint32_t mode = repair != 0 ? TLIBC_LOCK_EXCLUSIVE_NB : TLIBC_LOCK_SHARED_NB;
    if (TLIBCFileLock(TLIBC_LOCK_TERVINFO | mode, 5) != 0) return -1;
    int result;
    char value[64] = {};
    int rc = TLIBCFileGetKeyValue(TLIBC_INFO_FILE, kEnableKey, value, sizeof value, 0);
    if (rc < 0) {
        result = -1;
    } else if (rc == 0) {
        result = 0;
    } else if (strcasecmp(value, "yes") != 0) {
        if (TLIBCPs(kConnect, nullptr, 0) > 0) TLIBCProcShellRun(kStop);
        result = 0;
    } else {
        int running = TLIBCPs(kConnect, nullptr, 0);
        if (running > 0) {
            result = 1;
        } else if (running < 0) {
            result = -1;
        } else {
            result = 0;
            if (repair != 0 && TLIBCFileSetKeyValue(TLIBC_INFO_FILE, kEnableKey, "no", TLIBC_INFO_LINE_FORMAT) < 0) {
                result = -1;
            }
        }
    }
    if (TLIBCFileUnlock(TLIBC_LOCK_TERVINFO) != 0) return -1;
    return result;
}

int TERVServicePPPoECheck()
{
    return TERVServicePPPoEIsConnected(1);
}
