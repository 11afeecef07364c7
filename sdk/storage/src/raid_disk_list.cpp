// An array's members, read from its sysfs member directories.
#include <glob.h>
#include <syslog.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "raid_common.h"
#include "terv_raid.h"
#include "tlibc_check.h"
#include "tlibc_raii.h"

namespace {

// The first line (at most 32 bytes) of the attribute file dir/name.
bool ReadAttribute(const char *dir, const char *name, char *out, int size)
{
    if (dir == nullptr || name == nullptr || *dir == '\0' || *name == '\0' || out == nullptr || size <= 0) {
        syslog(LOG_DEBUG, "%s:%d parameter error", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return false;
    }
    char path[512];
    snprintf(path, sizeof path, "%s/%s", dir, name);
    tlibc::File fp(fopen(path, "re"));
    if (!fp) {
        syslog(LOG_DEBUG, "%s:%d Failed to fopen %s, errno=%m", TLIBC_SRC_FILE, __LINE__, path);
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return false;
    }
    // Reads at most size - 1 characters and keeps the newline, which does not disturb callers that
    // search with strstr. An empty file counts as a failed read.
    if (fgets(out, size, fp.get()) == nullptr) {
        syslog(LOG_DEBUG, "%s:%d Failed to fgets %s, errno=%m", TLIBC_SRC_FILE, __LINE__, path);
        TLIBC_ERR_SET(TLIBC_ERR_READ_FAILED);
        return false;
    }
    return true;
}

}  // namespace

// Builds one member from its sysfs directory. *ppNode is set only when path, state and slot were
// all obtained, and the caller then owns the node; on every earlier return the owner frees it.
int TERVRaidDiskCreate(const char *szDirPath, RAID_DISK_LIST **ppNode)
{
    if (szDirPath == nullptr || ppNode == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // The zeroed memory leaves pNext null, so the node is a complete list of one when it is freed
    // or handed on.
    tlibc::Owner<RAID_DISK_LIST, TERVRaidDiskListFree> node(
        static_cast<RAID_DISK_LIST *>(calloc(1, sizeof(RAID_DISK_LIST))));
    if (!node) {
        syslog(LOG_DEBUG, "%s:%d Failed to calloc, errno=%m", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }

    // The device name follows the first "dev-" in the whole path: "/sys/block/md2/md/dev-sda5"
    // gives "/dev/sda5". A directory further up with "dev-" in its name would be taken instead.
    const char *name = strstr(szDirPath, "dev-");
    if (name == nullptr) {
        syslog(LOG_DEBUG, "%s:%d Failed to strstr %s, errno=%m", TLIBC_SRC_FILE, __LINE__, szDirPath);
        TLIBC_ERR_SET(TLIBC_ERR_PATH_NOT_USABLE);
        syslog(LOG_DEBUG, "%s:%d Failed to get path from %s ,errno=0X%X", TLIBC_SRC_FILE, __LINE__, szDirPath,
               TLIBCErrGet());
        return -1;
    }
    snprintf(node->szPath, sizeof node->szPath, "/dev/%s", name + 4);

    char state[32];
    if (!ReadAttribute(szDirPath, "state", state, sizeof state)) {
        syslog(LOG_DEBUG, "%s:%d Failed to get status from %s, errno=0X%X", TLIBC_SRC_FILE, __LINE__, szDirPath,
               TLIBCErrGet());
        return -1;
    }
    // The state file can hold several words separated by commas, hence the search for parts. The
    // order decides: a member that is both faulty and in sync counts as faulty.
    if (strstr(state, "faulty") != nullptr) {
        node->state = RAID_DISK_FAULTY;
    } else if (strstr(state, "error") != nullptr) {
        node->state = RAID_DISK_ERROR;
    } else if (strstr(state, "in_sync") != nullptr || strstr(state, "spare") == nullptr) {
        // Also the result for a state with none of the known words, as only "spare" leads on to
        // the slot check.
        node->state = RAID_DISK_IN_SYNC;
    } else {
        // The slot separates two kinds of spare: "none" is one that waits, while a number means
        // that the member already has a place in the array, as during a rebuild.
        char slot[32];
        if (!ReadAttribute(szDirPath, "slot", slot, sizeof slot)) {
            syslog(LOG_DEBUG, "%s:%d Failed to get status from %s, errno=0X%X", TLIBC_SRC_FILE, __LINE__,
                   szDirPath, TLIBCErrGet());
            return -1;
        }
        node->state = strstr(slot, "none") != nullptr ? RAID_DISK_SPARE : RAID_DISK_SPARE_SLOT;
    }

    char slotPath[512];
    snprintf(slotPath, sizeof slotPath, "%s/slot", szDirPath);
    // Every member needs its slot number, whatever its state, so the file is read here for all of
    // them; the buffer above exists only for spares.
    tlibc::File fp(fopen(slotPath, "re"));
    char slot[64];
    bool read = false;
    if (!fp) {
        syslog(LOG_ERR, "%s:%d failed to fopen %s, errno=%m", TLIBC_SRC_FILE, __LINE__, slotPath);
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
    } else if (fgets(slot, sizeof slot, fp.get()) == nullptr) {
        syslog(LOG_DEBUG, "%s:%d Failed get disk slot, errno=%m", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_READ_FAILED);
    } else {
        read = true;
    }
    // A member without a readable slot is given up as a whole, even though its path and state are
    // known.
    if (!read) {
        syslog(LOG_DEBUG, "%s:%d Failed to get slot of %s, errno=0X%X", TLIBC_SRC_FILE, __LINE__, szDirPath,
               TLIBCErrGet());
        return -1;
    }
    // The newline kept by fgets would make the exact comparison with "none" fail. Without a
    // newline strcspn gives the text's length, and the NUL is just written over itself.
    slot[strcspn(slot, "\n")] = '\0';
    // -1 marks a member without a place, as 0 is a real slot; the text "3" gives 3.
    node->slot = strcmp(slot, "none") == 0 ? -1 : atoi(slot);

    *ppNode = node.release();
    return 0;
}

// Fails as a whole only for bad parameters, a path that does not parse or a failed glob, and then
// leaves *ppList alone. Otherwise the caller owns the list, which may be shorter than the array or
// null with a result of 0.
int TERVRaidDiskListGet(const char *szPath, RAID_DISK_LIST **ppList)
{
    if (szPath == nullptr || ppList == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    int mdNum = -1;
    if (!terv_storage::ArrayNumber(szPath, &mdNum, TLIBC_SRC_FILE, __LINE__)) return -1;
    char pattern[128];
    // "/dev/md2" gives the pattern "/sys/block/md2/md/dev-*", with one directory for each member.
    snprintf(pattern, sizeof pattern, "/sys/block/md%d/md/dev-*", mdNum);
    tlibc::Glob found(pattern, 0);
    if (!found.ok()) {
        syslog(LOG_DEBUG, "%s:%d failed to glob '%s', errno=%m", TLIBC_SRC_FILE, __LINE__, pattern);
        TLIBC_ERR_SET(TLIBC_ERR_FAILED);
        return -1;
    }
    RAID_DISK_LIST *list = nullptr;
    for (size_t i = 0; i < found.count(); ++i) {
        RAID_DISK_LIST *node = nullptr;
        if (TERVRaidDiskCreate(found[i], &node) != 0) {
            syslog(LOG_DEBUG, "%s:%d Failed to create disk info from %s ,errno=0X%X", TLIBC_SRC_FILE, __LINE__,
                   found[i], TLIBCErrGet());
            // A member can disappear between the glob and the reading of its files; only that one
            // is left out. Its node was already freed, and node is still null.
            continue;
        }
        // The list takes the node over, so it is not freed here.
        TERVRaidDiskListPush(&list, node);
    }
    *ppList = list;
    return 0;
}
