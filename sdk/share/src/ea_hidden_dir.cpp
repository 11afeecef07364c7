// The hidden metadata folders: whether a name or path is one, and their list.
#include <cstring>

#include "ea_path_util.h"
#include "terv_ea.h"
#include "tlibc_check.h"

// Decides whether a bare name, or the last component of an absolute path, stands in
// EA_HIDDEN_DIR_TABLE, answering 1, 0, or -1 on failure. The name entry point hands its candidates
// to the path test, and the list getter pushes the same table's entries onto the caller's list.
// Text without a leading "/" is compared whole.
int TERVEAIsHiddenDir(const char *szPath)
{
    if (szPath == nullptr) return -1;
    tlibc::HeapPtr<char> copy;
    const char *name = szPath;
    if (szPath[0] == '/') {
        copy = terv_share::EAPathCopy(szPath, false);
        if (!copy) return -1;
        char *end = copy.get() + strlen(copy.get());
        while (end > copy.get() && end[-1] == '/') *--end = '\0';
        // For "/a/@eaDir/" the copy is now "/a/@eaDir" and the name "@eaDir"; a path of slashes
        // alone leaves an empty name and fails.
        char *slash = strrchr(copy.get(), '/');
        name = slash != nullptr ? slash + 1 : copy.get();
        if (name[0] == '\0') {
            TLIBC_ERR_SET(TLIBC_ERR_PATH_NOT_USABLE);
            return -1;
        }
    }
    if (name[0] != '@' && name[0] != '.') return 0;
    for (const char *hidden : EA_HIDDEN_DIR_TABLE) {
        if (strcmp(name, hidden) == 0) return 1;
    }
    return 0;
}

int TERVEAIsHiddenDirName(const char *szName)
{
    if (szName == nullptr) return -1;
    if (szName[0] != '@' && szName[0] != '.') return 0;
    return TERVEAIsHiddenDir(szName);
}

int TERVEAHiddenDirListGet(TLIB_SZLIST **ppList)
{
    if (ppList == nullptr || *ppList == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    for (const char *hidden : EA_HIDDEN_DIR_TABLE) {
        if (TLIBCSzListPush(ppList, hidden) < 0) return -1;
    }
    return 0;
}
