// Version records of an installed system and of an update, read from their version files.
#include <sys/stat.h>
#include <syslog.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tlibc_err.h"
#include "tlibc_file_key_value.h"
#include "update_file.h"
#include "updt_result.h"
#include "updt_version.h"

namespace {

// The longest values of a system's version files, each with its NUL.
constexpr int kUniqueSize = 33;
// A major version may thus have four characters: ReadKey fails on "12345" instead of reading it
// cut short.
constexpr int kMajorSize = 5;
constexpr int kMinorSize = 5;
constexpr int kPhaseSize = 17;
constexpr int kBuildSize = 9;
// Every value of an update's "VERSION".
constexpr int kPatchValueSize = 128;

// Bounds the root folder plus the file name below it; a longer path makes the read fail.
constexpr size_t kSysPathSize = 128;
constexpr size_t kPatchPathSize = 512;

// False when the key is absent, empty-valued, too long or the file
// unreadable: the caller cannot tell these apart and need not.
bool ReadKey(const char *file, const char *key, char *buf, int size)
{
    return TLIBCFileGetKeyValue(file, key, buf, size, 0) > 0;
}

// A path that does not fit would name another file.
template <size_t N>
bool JoinPath(char (&buf)[N], const char *dir, const char *name)
{
    // snprintf returns the length it needed, so a result of N or more means the path was cut. The
    // buffer is terminated all the same and can still be logged.
    int n = snprintf(buf, N, "%s/%s", dir, name);
    return n >= 0 && static_cast<size_t>(n) < N;
}

// Base-10 text as a number; text that is not a number gives 0. Values past
// the type's range are held at its ends.
long long ToNumber(const char *text)
{
    return strtoll(text, nullptr, 10);
}

// Narrows in two steps, since a plain cast could turn a large number into a small or negative one:
// "3000000000" becomes INT_MAX.
int ToInt(const char *text)
{
    long long v = ToNumber(text);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

// 4 and 2 give 402. Only the last two digits of the minor version count, so 4 and 103 give 403.
// The sum is made in long long because a large major version times 100 would overflow an int.
int CombinedVersion(int major, int minor)
{
    long long v = static_cast<long long>(major) * 100 + minor % 100;
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

// Text that is no number was read as 0, so a build number of 0 is refused. The lower limit of 100
// refuses a major version of 0: 0 and 99 combine to 99.
bool Valid(int buildnumber, int version)
{
    return buildnumber != 0 && version >= 100;
}

// Cut to the record's 32 characters.
void CopyUnique(char (&dst)[UPDT_UNIQUE_SIZE], const char *src)
{
    // The search stops one byte before the end of the record's field, which leaves room for the
    // NUL.
    size_t len = strnlen(src, sizeof dst - 1);
    memcpy(dst, src, len);
    dst[len] = '\0';
}

}  // namespace

// Reads the model from one file and the version numbers from another below szRoot. *pInfo is
// written only after every key was read, but a failed validity check at the end leaves it filled,
// so callers must go by the return value. *pErr is set on every failure except null arguments.
int UPDTGetSysVersion(const char *szRoot, UPDT_VERSION_INFO *pInfo, int *pErr)
{
    if (szRoot == nullptr || pInfo == nullptr || pErr == nullptr) {
        syslog(LOG_ERR, "%s:%d bad parameters", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }

    char infoPath[kSysPathSize], versionPath[kSysPathSize];
    // Both paths are built first and the results tested later, so that each one that does not fit
    // is reported with the error code of its own file.
    bool infoFits = JoinPath(infoPath, szRoot, "etc.defaults/tervinfo.conf");
    bool versionFits = JoinPath(versionPath, szRoot, "etc.defaults/VERSION");

    char unique[kUniqueSize];
    if (!infoFits || !ReadKey(infoPath, "unique", unique, sizeof unique)) {
        syslog(LOG_ERR, "%s:%d fail to read company in %s", TLIBC_SRC_FILE, __LINE__, infoPath);
        *pErr = UPDT_RESULT_SYS_MODEL;
        return -1;
    }

    char major[kMajorSize], minor[kMinorSize], phase[kPhaseSize], build[kBuildSize];
    // Each row ties a key to its buffer, that buffer's size and its log text. The size must be the
    // one the buffer was declared with, as ReadKey sees only a pointer.
    const struct {
        const char *name;
        char *value;
        int size;
        const char *failure;
    } keys[] = {
        {"majorversion", major, kMajorSize, "fail to read major version in"},
        {"minorversion", minor, kMinorSize, "fail to read minor version in"},
        {"buildphase", phase, kPhaseSize, "fail to read buildphase in"},
        {"buildnumber", build, kBuildSize, "fail to read buildnumber in"},
    };
    // Stops at the first key that cannot be read, so only that one is logged.
    for (const auto &key : keys) {
        if (!versionFits || !ReadKey(versionPath, key.name, key.value, key.size)) {
            syslog(LOG_ERR, "%s:%d %s %s", TLIBC_SRC_FILE, __LINE__, key.failure, versionPath);
            *pErr = UPDT_RESULT_SYS_VERSION;
            return -1;
        }
    }

    CopyUnique(pInfo->unique, unique);
    pInfo->major = ToInt(major);
    pInfo->minor = ToInt(minor);
    // Derived from the two fields just set, so it must come after them.
    pInfo->version = CombinedVersion(pInfo->major, pInfo->minor);
    pInfo->buildnumber = ToInt(build);
    // A build phase that is not a number becomes 0 and is not refused: Valid looks only at the
    // build number and the combined version.
    pInfo->buildphase = ToInt(phase);
    if (!Valid(pInfo->buildnumber, pInfo->version)) {
        syslog(LOG_ERR, "%s:%d bad buildnumber or version of system in [%s]: %s, %s, %s", TLIBC_SRC_FILE, __LINE__,
               szRoot, build, major, minor);
        *pErr = UPDT_RESULT_SYS_VERSION;
        return -1;
    }
    return 0;
}

// Works like UPDTGetSysVersion, but takes everything from a single file and also reads three
// sizes. Here too *pInfo stays untouched until all keys were read, and is already filled when the
// validity check fails.
int UPDTGetPatchVersion(const char *szDir, UPDT_PATCH_VERSION_INFO *pInfo, int *pErr)
{
    if (szDir == nullptr || pInfo == nullptr || pErr == nullptr) {
        syslog(LOG_ERR, "%s:%d bad parameters", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }

    char path[kPatchPathSize];
    // Filled only when the path fits, since the condition below stops at its first failing part.
    // The mask tests type and owner's read bit at once: a mode of 0100644 leaves 0100400, which is
    // what is asked for, while a folder's 040755 leaves 040400.
    struct stat st;
    // A regular, non-empty file whose owner may read it; of an update only
    // root's own counts, as for its images.
    if (!JoinPath(path, szDir, "VERSION") || stat(path, &st) != 0 ||
        (st.st_mode & (S_IFMT | S_IRUSR)) != (S_IFREG | S_IRUSR) || st.st_size == 0 ||
        !updt::IsRootsUpdateEntry(path, st)) {
        syslog(LOG_ERR, "%s:%d the file [%s]", TLIBC_SRC_FILE, __LINE__, path);
        *pErr = UPDT_RESULT_PATCH_VERSION;
        return -1;
    }

    char unique[kPatchValueSize];
    // A missing model has an error code of its own, so the caller can tell it from an unreadable
    // version.
    if (!ReadKey(path, "unique", unique, sizeof unique)) {
        *pErr = UPDT_RESULT_PATCH_MODEL;
        return -1;
    }

    struct Key {
        const char *name;
        const char *failure;
        char value[kPatchValueSize];
    };
    // The order is binding: the names below are given to the rows by position, so a row added,
    // removed or moved here needs the same change there.
    Key keys[] = {
        {"majorversion", "Fail to read new major version", {}},
        {"minorversion", "Fail to read new minor version", {}},
        {"buildphase", "Fail to read new build phase", {}},
        {"buildnumber", "Fail to read new build number", {}},
        {"extractsize", "Fail to get patch size", {}},
        {"packageextractsize", "Fail to get package size", {}},
        {"indexdbextractsize", "Fail to get indexdb size", {}},
    };
    for (Key &key : keys) {
        if (!ReadKey(path, key.name, key.value, sizeof key.value)) {
            syslog(LOG_ERR, "%s:%d %s", TLIBC_SRC_FILE, __LINE__, key.failure);
            *pErr = UPDT_RESULT_PATCH_VERSION;
            return -1;
        }
    }
    // References into `keys`, valid only after the loop has filled every value.
    const auto &[major, minor, phase, build, extract, package, indexdb] = keys;

    CopyUnique(pInfo->unique, unique);
    pInfo->major = ToInt(major.value);
    pInfo->minor = ToInt(minor.value);
    pInfo->buildphase = ToInt(phase.value);
    pInfo->buildnumber = ToInt(build.value);
    pInfo->version = CombinedVersion(pInfo->major, pInfo->minor);
    // The sizes go through ToNumber and not ToInt, so one above 2147483647 is not held at that
    // limit. Text that is no number gives 0, which nothing here refuses.
    pInfo->extractsize = ToNumber(extract.value);
    pInfo->packageextractsize = ToNumber(package.value);
    pInfo->indexdbextractsize = ToNumber(indexdb.value);
    // Catches values that were present but unusable, such as a build number of "abc", which was
    // read as 0.
    if (!Valid(pInfo->buildnumber, pInfo->version)) {
        syslog(LOG_ERR, "%s:%d bad buildnumber or version of patch in [%s]: %s, %s, %s", TLIBC_SRC_FILE, __LINE__,
               path, build.value, major.value, minor.value);
        *pErr = UPDT_RESULT_PATCH_VERSION;
        return -1;
    }
    return 0;
}
