// The next folder entry other than "." and "..".
#include <dirent.h>

#include <cstdio>
#include <cstring>

#include "terv_ea.h"

const char *EAReadDirEntry(DIR *pDir)
{
    // Shared by every call, as the callers expect.
    static char name[256];
    if (pDir == nullptr) return nullptr;
    while (const dirent *entry = readdir(pDir)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
        snprintf(name, sizeof name, "%s", entry->d_name);
        return name;
    }
    return nullptr;
}
