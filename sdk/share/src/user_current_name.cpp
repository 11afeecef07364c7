#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "terv_user.h"

namespace {

char gCurrentUserName[256];

// The account name of the uid, or an empty string.
void AccountName(uid_t uid, char *out, size_t size)
{
    out[0] = '\0';
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 4096);
    passwd pw{};
    passwd *found = nullptr;
    if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr && found->pw_name != nullptr)
        snprintf(out, size, "%s", found->pw_name);
}

}  // namespace

const char *TERVUserCurrentNameGet()
{
    const char *env = getenv("USERNAME");
    if (env != nullptr && env[0] != '\0') {
        snprintf(gCurrentUserName, sizeof gCurrentUserName, "%s", env);
    } else {
        AccountName(geteuid(), gCurrentUserName, sizeof gCurrentUserName);
    }
    if (strcmp(gCurrentUserName, "root") == 0) snprintf(gCurrentUserName, sizeof gCurrentUserName, "%s", "SYSTEM");
    return gCurrentUserName;
}
