// The PPPoE link: its switch, its account in the PPP files, and whether it runs.
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "terv_pppoe.h"
#include "tlibc_check.h"
#include "tlibc_file_key_value.h"
#include "tlibc_file_lock.h"
#include "tlibc_file_util.h"
#include "tlibc_proc.h"
#include "tlibc_raii.h"
#include "tlibc_shell_value.h"
#include "tlibc_str.h"

namespace {

constexpr char kSecretsTemp[] = "/etc/ppp/pap-secrets.tmp";
constexpr char kEnableKey[] = "pppoe_enable";
constexpr char kStart[] = "/usr/sbin/adsl-start > /dev/null 2>&1";
constexpr char kStop[] = "/usr/sbin/adsl-stop > /dev/null 2>&1";
constexpr char kConnect[] = "adsl-connect";

// Appends a double-quoted word of the PPP daemon's secrets syntax.
void AppendPppWord(std::string &out, std::string_view text)
{
    out += '"';
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
}

// Reads a double-quoted PPP word at p (its backslash escapes undone) and
// moves p behind it; false when the closing quote is missing.
bool ReadPppWord(const char *&p, std::string &out)
{
    out.clear();
    for (++p; *p != '\0' && *p != '"'; ++p) {
        if (*p == '\\' && p[1] != '\0') ++p;
        out += *p;
    }
    if (*p != '"') return false;
    ++p;
    return true;
}

const char *SkipBlanks(const char *p)
{
    while (*p == ' ' || *p == '\t') ++p;
    return p;
}

// Older files kept the name unquoted, with a backslash before each "#".
std::string EscapeHash(const std::string &name)
{
    std::string out;
    for (char c : name) {
        if (c == '#') out += '\\';
        out += c;
    }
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

// The secret of the account's line in pap-secrets, in the quoted form written
// now or the older unquoted one; false when the line is another account's.
bool SecretOfLine(char *line, const std::string &name, std::string &secret)
{
    const char *p = SkipBlanks(line);
    if (*p != '"') {
        char *cursor = line;
        char *first = TLIBCStrSepNonEmpty(&cursor, "*");
        if (first == nullptr || cursor == nullptr) return false;
        TLIBCStrTrimSpace(first, nullptr);
        if (EscapeHash(name) != first) return false;
        TLIBCStrTrimSpace(cursor, nullptr);
        secret = cursor;
        return true;
    }
    std::string word;
    if (!ReadPppWord(p, word) || word != name) return false;
    p = SkipBlanks(p);
    if (*p != '*') return false;
    p = SkipBlanks(p + 1);
    if (*p == '"') return ReadPppWord(p, secret);
    std::string rest(p);
    secret.assign(rest.data(), static_cast<size_t>(TLIBCStrTrimSpace(rest.data(), nullptr)));
    return true;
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
    // Room for every byte escaped, so that no copy of the password is left
    // behind by a growing buffer.
    std::string line;
    line.reserve(2 * (user.size() + strlen(password)) + 16);
    AppendPppWord(line, user);
    line += "\t*\t";
    AppendPppWord(line, password);
    line += '\n';
    bool put = fputs(line.c_str(), fp.get()) >= 0;
    explicit_bzero(line.data(), line.size());
    if (!put) {
        syslog(LOG_ERR, "%s (%d) Failed to write PPPoE setting (%s)", __func__, __LINE__, strerror(errno));
        return false;
    }
    if (fflush(fp.get()) != 0 || fsync(fileno(fp.get())) != 0) {
        syslog(LOG_ERR, "%s (%d) Failed to fflush PPPoE setting.(%s)", __func__, __LINE__, strerror(errno));
        return false;
    }
    return fclose(fp.release()) == 0;
}

// The field's text, or nothing when it fills its whole size without a NUL
// (which the reader's buffer of the same size could not give back).
std::optional<std::string_view> Field(const char *field, size_t size)
{
    const size_t n = strnlen(field, size);
    if (n == size) return std::nullopt;
    return std::string_view(field, n);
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
    std::optional<std::string_view> user, eth, password;
    if (pConf != nullptr) {
        user = Field(pConf->user, sizeof pConf->user);
        eth = Field(pConf->eth, sizeof pConf->eth);
        password = Field(pConf->password, sizeof pConf->password);
    }
    // The account is written in double quotes and the adapter bare, so that
    // the shell that sources pppoe.conf and the key/value reader read the
    // same words, and the adapter as no option. An empty adapter reads back
    // as none, and a password without an account as no secret at all.
    if (!user || !eth || !password || !tlibc::ShellQuotable(*user) || eth->empty() || !tlibc::ShellPlainWord(*eth) ||
        tlibc::HasLineBreak(*password) || (user->empty() && !password->empty())) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        syslog(LOG_ERR, "%s (%d) bad parameter PPPoEConf", __func__, __LINE__);
        return -1;
    }
    if (TLIBCFileSetKeyValue(TERV_PPPOE_CONF_FILE, "ETH", pConf->eth, "%s=%s\n") < 0) {
        syslog(LOG_ERR, "%s (%d) Failed to edit %s", __func__, __LINE__, TERV_PPPOE_CONF_FILE);
        return -1;
    }
    std::string quoted = "\"" + std::string(*user) + "\"";
    if (TLIBCFileSetKeyValue(TERV_PPPOE_CONF_FILE, "USER", quoted.c_str(), "%s=%s\n") < 0) {
        syslog(LOG_ERR, "%s (%d) Failed to edit %s", __func__, __LINE__, TERV_PPPOE_CONF_FILE);
        return -1;
    }
    if (!WriteSecretsTemp(std::string(*user), pConf->password)) {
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
    // Room for an older file's account with every byte a "\#".
    char user[2 * sizeof pConf->user + 1] = {};
    if (TLIBCFileGetKeyValue(TERV_PPPOE_CONF_FILE, "USER", user, sizeof user, 0) <= 0 || user[0] == '\0') return 0;
    tlibc::File fp(fopen(TERV_PPPOE_SECRETS_FILE, "r"));
    if (!fp) {
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        syslog(LOG_ERR, "%s (%d) Failed to open %s", __func__, __LINE__, TERV_PPPOE_SECRETS_FILE);
        return -1;
    }
    const std::string name = UnescapeHash(user);
    // Whole lines of any length: an older line's escapes may pass 512 bytes.
    char *line = nullptr;
    size_t cap = 0;
    while (getline(&line, &cap, fp.get()) >= 0) {
        if (line[0] == '#') continue;
        std::string secret;
        if (!SecretOfLine(line, name, secret)) continue;
        snprintf(pConf->user, sizeof pConf->user, "%s", name.c_str());
        snprintf(pConf->password, sizeof pConf->password, "%s", secret.c_str());
        explicit_bzero(secret.data(), secret.size());
        break;
    }
    if (line != nullptr) explicit_bzero(line, cap);
    free(line);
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
