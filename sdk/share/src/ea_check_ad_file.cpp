// Whether an AppleDouble "._" companion is valid and has its object beside it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "ea_path_util.h"
#include "ea_resource_layout.h"
#include "ea_walk.h"
#include "terv_ea.h"
#include "tlibc_byte_order.h"
#include "tlibc_check.h"

namespace {

bool HasAdMagic(int fd)
{
    unsigned char magic[4];
    return pread(fd, magic, sizeof magic, 0) == static_cast<ssize_t>(sizeof magic) && tlibc::GetBe32(magic) == terv_share::kAdMagic;
}

}  // namespace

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

    // The companion lies where users write: opened once, beneath its folder
    // and never through a link; a FIFO is not waited on.
    {
        struct stat st;
        tlibc::Fd fd(terv_share::MetaOpenObject(szPath, O_RDONLY, &st));
        if (fd.get() < 0 || !S_ISREG(st.st_mode) || !HasAdMagic(fd.get())) return -3;
    }

    if (name[2] == '\0') return -4;
    // The object beside it, named without "._"; a link counts as itself.
    memmove(name, name + 2, strlen(name + 2) + 1);
    tlibc::Beneath at;
    struct stat st;
    if (!terv_share::MetaParent(object.get(), at) || fstatat(at.dir, at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return -4;
    }
    return 0;
}
