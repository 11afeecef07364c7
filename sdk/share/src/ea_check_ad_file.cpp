// Whether an AppleDouble "._" companion is valid and has its object beside it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "ea_path_util.h"
#include "terv_ea.h"
#include "tlibc_check.h"

int TERVEACheckAdFile(const char *szPath)
{
    if (szPath == nullptr || szPath[0] == '\0') {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    auto object = terv_share::EAPathCopy(szPath, false);
    if (!object) return -1;
    char *slash = strrchr(object.get(), '/');
    char *name = slash != nullptr ? slash + 1 : object.get();
    if (strncmp(name, "._", 2) != 0) return -2;

    {
        tlibc::Fd fd(open(szPath, O_RDONLY | O_CLOEXEC));
        static constexpr unsigned char kMagic[4] = {0x00, 0x05, 0x16, 0x07};
        unsigned char magic[4];
        if (fd.get() < 0 || pread(fd.get(), magic, sizeof magic, 0) != static_cast<ssize_t>(sizeof magic) ||
            memcmp(magic, kMagic, sizeof magic) != 0) {
            return -3;
        }
    }

    if (name[2] == '\0') return -4;
    // The object beside it, named without "._"; a link counts as itself.
    memmove(name, name + 2, strlen(name + 2) + 1);
    struct stat st;
    if (lstat(object.get(), &st) != 0) return -4;
    return 0;
}
