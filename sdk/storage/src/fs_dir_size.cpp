// The size of the regular files in a folder tree, passing over links that lead back up.
#include <glob.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "terv_fs_info.h"
#include "tlibc_check.h"
#include "tlibc_raii.h"

namespace {

constexpr size_t kPathMax = 4096;

using DirChain = std::vector<std::pair<dev_t, ino_t>>;

// Adds the sizes of the regular files in `dir` (an absolute path) and below.
// `chain` holds the directories being walked, so a link back up the tree
// is passed over instead of followed until the path overflows.
bool AddTree(const std::string &dir, uint64_t &total, DirChain &chain)
{
    struct stat sb;
    if (stat(dir.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode)) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PATH);
        return false;
    }
    for (const auto &d : chain) {
        if (d.first == sb.st_dev && d.second == sb.st_ino) return true;
    }
    // Globbing "*" inside the directory keeps its own name from being read
    // as a pattern.
    if (chdir(dir.c_str()) != 0) {
        TLIBC_ERR_SET(TLIBC_ERR_SYSTEM_FAILED);
        return false;
    }
    tlibc::Glob files("*", 0);
    if (!files.ok()) {
        TLIBC_ERR_SET(TLIBC_ERR_SYSTEM_FAILED);
        return false;
    }
    for (size_t i = 0; i < files.count(); ++i) {
        struct stat fsb;
        if (stat(files.g.gl_pathv[i], &fsb) == 0 && S_ISREG(fsb.st_mode)) total += static_cast<uint64_t>(fsb.st_size);
    }
    tlibc::Glob dirs("*", GLOB_ONLYDIR);
    if (!dirs.ok()) {
        TLIBC_ERR_SET(TLIBC_ERR_SYSTEM_FAILED);
        return false;
    }
    chain.emplace_back(sb.st_dev, sb.st_ino);
    for (size_t i = 0; i < dirs.count(); ++i) {
        const char *name = dirs.g.gl_pathv[i];
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
        std::string sub = dir == "/" ? "/" + std::string(name) : dir + "/" + name;
        if (sub.size() >= kPathMax) {
            TLIBC_ERR_SET(TLIBC_ERR_PATH_TOO_LONG);
            return false;
        }
        // GLOB_ONLYDIR is only a hint: links to files come through too.
        struct stat dsb;
        if (stat(sub.c_str(), &dsb) != 0 || !S_ISDIR(dsb.st_mode)) continue;
        if (!AddTree(sub, total, chain)) return false;
    }
    chain.pop_back();
    return true;
}

}  // namespace

uint64_t TERVFSFullDirSizeGet(const char *szDir)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != szDir) || !TLIBC_ARG_CHECK(0 != *szDir)) return 0;
    char cwd[kPathMax];
    if (getcwd(cwd, sizeof(cwd)) == nullptr) {
        syslog(LOG_ERR, "%s (%d) Failed to get current directory", "TERVFSFullDirSizeGet", __LINE__);
        return 0;
    }
    // The walk moves the working directory, so a relative start is made
    // absolute first.
    std::string dir = szDir[0] == '/' ? std::string(szDir) : std::string(cwd) + "/" + szDir;
    uint64_t total = 0;
    DirChain chain;
    bool ok = AddTree(dir, total, chain);
    if (chdir(cwd) != 0) ok = false;
    return ok ? total : 0;
}
