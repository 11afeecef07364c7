// The name of the user acting in this process, "SYSTEM" for root.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "terv_user.h"

namespace {

char gCurrentUserName[256];

}  // namespace

const char *TERVUserCurrentNameGet()
{
    gCurrentUserName[0] = '\0';
    // An empty USERNAME names nobody: the acting user is then the process's.
    const char *env = getenv("USERNAME");
    if (env != nullptr && env[0] != '\0') {
        snprintf(gCurrentUserName, sizeof gCurrentUserName, "%s", env);
    } else {
        TERV_USER *user = nullptr;
        if (TERVUserGetByUID(geteuid(), &user) == 0)
            snprintf(gCurrentUserName, sizeof gCurrentUserName, "%s", user->szName);
        TERVUserFree(user);
    }
    if (strcmp(gCurrentUserName, "root") == 0) snprintf(gCurrentUserName, sizeof gCurrentUserName, "%s", "SYSTEM");
    return gCurrentUserName;
}
