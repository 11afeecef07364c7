// Whether a path lies in a user's home below "/var/services/homes" (or the
// homes share it leads to), and whose home that is.
#include <syslog.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "terv_service_home.h"
#include "terv_share.h"
#include "tlibc_check.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"
#include "tlibc_str.h"
#include "tlibc_szhash.h"

namespace {

// Splits an absolute path into its components, works out where the homes area ends, and reads the
// user and the home folder from the components behind it into a result that the caller frees. The
// answer is 1 when the path lies in that home and the requested checks pass, 0 when not, and -1 on
// an error. An early 0 comes before the result is allocated and leaves the caller's pointer as it
// was, so that pointer should start out null.
constexpr size_t kMaxPath = 4094;
// The deepest form read here, "/volumeUSB1/<folder>/homes/@DH-<domain>/<number>/<leaf>", has six
// components; anything below is dropped.
constexpr size_t kMaxComponents = 6;
constexpr const char *kHomes = "/var/services/homes";

bool IsNumber(const std::string &text)
{
    if (text.empty()) return false;
    for (char c : text) {
        // isdigit is undefined for negative values, which a plain char may hold for bytes above
        // 127.
        if (!isdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

std::vector<std::string> Components(const char *szPath)
{
    std::vector<std::string> parts;
    const char *p = szPath;
    while (*p != '\0' && parts.size() < kMaxComponents) {
        while (*p == '/') ++p;
        const char *end = strchrnul(p, '/');
        // Repeated and trailing slashes yield no empty part: "/a//b/" gives "a" and "b".
        if (end != p) parts.emplace_back(p, end);
        p = end;
    }
    return parts;
}

// What the path says of the home it may lie in.
struct HomeOfPath {
    int type = TERV_HOME_LOCAL;
    std::string user;
    std::string homePath;
};

// The home below the home area starting at parts[at]; false when the path
// names no home.
bool HomeFromComponents(const std::vector<std::string> &parts, size_t at, HomeOfPath *pHome)
{
    if (at >= parts.size()) return false;
    const std::string &folder = parts[at];
    // A folder without either prefix is a local user's home, named after the user.
    if (!tlibc::StartsWith(folder, "@DH-") && !tlibc::StartsWith(folder, "@LH-")) {
        pHome->type = TERV_HOME_LOCAL;
        pHome->user = folder;
        pHome->homePath = std::string(kHomes) + "/" + folder;
        return true;
    }
    // "@DH-<domain>/<number>/<name>-<number>", "@LH-" for a directory.
    pHome->type = tlibc::StartsWith(folder, "@DH-") ? TERV_HOME_DOMAIN : TERV_HOME_LDAP;
    const std::string domain = folder.substr(folder.find('-') + 1);
    // Both the number folder and the leaf must be present, so a path that stops at the domain
    // folder names no home.
    if (domain.empty() || at + 2 >= parts.size() || !IsNumber(parts[at + 1])) return false;
    const std::string &leaf = parts[at + 2];
    // The last dash splits the leaf, since names may hold dashes too: "mary-ann-1103" gives
    // "mary-ann".
    const size_t dash = leaf.rfind('-');
    if (dash == std::string::npos || dash == 0 || !IsNumber(leaf.substr(dash + 1))) return false;
    const std::string name = leaf.substr(0, dash);
    pHome->user = pHome->type == TERV_HOME_LDAP ? name + "@" + domain : domain + "\\" + name;
    pHome->homePath = std::string(kHomes) + "/" + folder + "/" + parts[at + 1] + "/" + leaf;
    return true;
}

using UserOwner = tlibc::Slot<TERV_USER, TERVUserFree>;

}  // namespace

int TERVServiceHomePathCheck(const char *szPath, int mode, int checkUser, TERV_HOME_CHECK_RESULT **ppResult)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != szPath) || !TLIBC_ARG_CHECK('/' == *szPath) ||
        !TLIBC_ARG_CHECK(NULL != ppResult)) {
        return -1;
    }
    if (strlen(szPath) > kMaxPath) {
        syslog(LOG_ERR, "%s:%d Input length larget than TERV_MAXPATH! (errno=%m)", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_PATH_TOO_LONG);
        syslog(LOG_ERR, "%s:%d Fail to tokenize %s! " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, szPath, TLIBC_ERR_ARGS);
        return -1;
    }
    const std::vector<std::string> parts = Components(szPath);
    // The code below reads parts[0] to parts[2] without further checks.
    if (parts.size() < 3) return 0;

    // Where the home area ends, whether the path is in it, and whether that
    // is sure without the homes share's own path.
    const std::string &first = parts[0];
    const bool usb = tlibc::StartsWith(first, "volumeUSB");
    size_t at = 1;
    bool inArea = false;
    bool settled = true;
    if (!tlibc::StartsWith(first, "volume")) {
        inArea = tlibc::StartsWith("/" + first + "/" + parts[1] + "/" + parts[2], kHomes);
        // "var", "services" and "homes" take up three components, so the user's folder is
        // parts[3].
        at = 3;
    } else if (mode == 0) {
        // USB volumes have one more folder level above the share: the share is parts[2] there and
        // parts[1] elsewhere.
        if (usb) ++at;
        if (at >= parts.size()) return 0;
        inArea = tlibc::StartsWith(parts[at], "homes");
        ++at;
    } else {
        TERV_SHARE *share = nullptr;
        if (TERVShareGet("homes", &share) != 0) {
            // A missing homes share is no error: the path is then outside the area, but the result
            // is still filled in. Other lookup failures end the check.
            if (TLIBCErrGet() != TLIBC_ERR_SHARE_NOT_FOUND) {
                syslog(LOG_ERR, "%s:%d TERVShareGet() failed! " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
                       TLIBC_ERR_ARGS);
                return -1;
            }
            at = usb ? 3 : 2;
        } else {
            at = usb ? 3 : 2;
            std::string text = "/" + first + "/" + parts[1];
            if (usb) text += "/" + parts[2];
            inArea = tlibc::StartsWith(text, share->szPath);
            settled = inArea;
            TERVShareFree(share);
        }
    }

    HomeOfPath home;
    if (!HomeFromComponents(parts, at, &home)) return 0;

    tlibc::SzHash conf(TLIBCSzHashAlloc(512));
    if (conf.p == nullptr || TLIBCSzHashSetValue(&conf.p, "user name", home.user.c_str()) < 0 ||
        TLIBCSzHashSetValue(&conf.p, "home path", home.homePath.c_str()) < 0) {
        syslog(LOG_ERR, "%s:%d Fail to allocate config hash!" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
        return -1;
    }
    if (TERVServiceHomeCheckResultAlloc(ppResult, conf.p) != 0) {
        syslog(LOG_ERR, "%s:%d Fail to allocate check result!" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
               TLIBC_ERR_ARGS);
        return -1;
    }
    TERV_HOME_CHECK_RESULT *result = *ppResult;
    result->mode = mode;
    result->check_user = checkUser;
    result->home_type = home.type;
    result->home_enabled = TERVServiceUserHomeIsEnabled(home.type, nullptr);
    result->expired = 0;

    int answer = 1;
    // The user check below still runs after a 0 here, so that the result also tells whether the
    // account has expired.
    if (!inArea || (mode == 1 && (result->home_enabled == 0 || !settled))) answer = 0;
    if (checkUser == 1) {
        UserOwner user;
        if (TERVUserGet(home.user.c_str(), &user.p) != 0) {
            if (TLIBCErrGet() != TLIBC_ERR_USER_NOT_FOUND) return -1;
            answer = 0;
        } else {
            // Expiry is only reported in the result and leaves the answer alone.
            if (TERVUserCheckExpired(user.p->expireDays) == 1) result->expired = 1;
            // The home from the path must be exactly the one in the user's account.
            if (strcmp(result->home_path, user.p->szHomeDir) != 0) answer = 0;
        }
    }
    return answer;
}

void TERVServiceHomePathCheckResultFree(TERV_HOME_CHECK_RESULT *pResult)
{
    free(pResult);
}
