// The mounted volume that holds a path, its root, and whether it is writable.
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "terv_fs_info.h"
#include "terv_volume_list.h"
#include "terv_volume_path.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"

namespace {

// The first `components` components of an absolute path ("/a/b" of
// "/a/b/c" for 2). The buffer holds at least the whole path. 0, or -1 with
// 0x0D00 (also for a path of fewer components).
int TERVVolumePathHeadGet(const char *szPath, int components, char *szBuf, size_t cbBuf)
{
    // Asking for room for the whole path plus its terminator up front covers the longest possible
    // head, so the copy below needs no bound of its own.
    if (szPath == nullptr || szBuf == nullptr || components < 1 || szPath[0] != '/' || cbBuf <= strlen(szPath)) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    const char *p = szPath;
    for (int k = 0; k < components; ++k) {
        // Each round must start on a slash with a non-empty name after it. For 2 components, "/a"
        // stops here because p is at the terminator, and "/a/" and "/a//b" stop on the empty
        // second name.
        if (p[0] != '/' || p[1] == '\0' || p[1] == '/') {
            TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
            return -1;
        }
        // strchrnul gives the terminator when no slash follows, so a last component without a
        // trailing slash still counts. For "/a/b/c" and 2, p ends at offset 4 and "/a/b" is
        // copied.
        p = strchrnul(p + 1, '/');
    }
    const size_t len = static_cast<size_t>(p - szPath);
    memcpy(szBuf, szPath, len);
    szBuf[len] = '\0';
    return 0;
}

// The node of an external volume from the mount record of its root.
int TERVMountVolInfoGetByFS(const char *szRoot, const VOLUME_NUM_INFO *pNum, TERVVOLINFOLIST *pOut)
{
    if (szRoot == nullptr || pNum == nullptr || pOut == nullptr) {
        syslog(LOG_ERR, "%s:%d bad parameters", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    FS_INFO *fs = nullptr;
    const int rc = FSInfoGet(szRoot, &fs);
    if (rc < 0) syslog(LOG_ERR, "%s:%d Failed to FSInfoGet (%s)", TLIBC_SRC_FILE, __LINE__, szRoot);
    // Only 1 with a record counts as found. A read error and a root that is not mounted both reach
    // the caller as TLIBC_ERR_NOT_EXIST; only the error is logged.
    if (rc != 1 || fs == nullptr) {
        FSInfoFree(fs);
        TLIBC_ERR_SET(TLIBC_ERR_NOT_EXIST);
        return -1;
    }
    *pOut = TERVVOLINFOLIST{};
    pOut->volNum = pNum->num;
    pOut->type = pNum->type;
    pOut->diskContainer = 8;
    pOut->mounted = 1;
    snprintf(pOut->path, sizeof(pOut->path), "%.31s", szRoot);
    snprintf(pOut->dev, sizeof(pOut->dev), "%.31s", fs->device);
    pOut->freeBytes = fs->freeBytes;
    pOut->totalBytes = fs->totalBytes;
    pOut->fsId = fs->fsId;
    pOut->writable = fs->rwMode == 1 ? 1 : 0;
    FSInfoFree(fs);
    return 0;
}

// Searches the full volume list for an exact root match and copies the node out before the list is
// freed. The copied next still points into the freed list, so the caller must replace it and not
// follow it. A list that could not be built looks the same as a missing volume.
int InternalVolumeGet(const char *szRoot, TERVVOLINFOLIST *pOut)
{
    TERVVOLINFOLIST *list = TERVMountVolInfoEnum(0);
    const TERVVOLINFOLIST *hit = list;
    while (hit != nullptr && strcmp(hit->path, szRoot) != 0) hit = hit->next;
    if (hit != nullptr) *pOut = *hit;
    TERVMountVolInfoListFree(list);
    if (hit == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_NOT_EXIST);
        return -1;
    }
    return 0;
}

}  // namespace

// The prefix of the path gives type and number, and the type picks the source: mount records for
// USB and SATA, the space list for the rest. pOut may be null when only existence matters, and it
// is written only on success.
int TERVMountVolInfoGet(const char *szPath, TERVVOLINFOLIST *pOut)
{
    VOLUME_NUM_INFO num{};
    if (szPath == nullptr || szPath[0] != '/' || TERVVolumePathNumGet(szPath, &num) < 1) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    const size_t cb = strlen(szPath) + 1;
    tlibc::HeapPtr<char[]> root(static_cast<char *>(malloc(cb)));
    if (root.get() == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    TERVVOLINFOLIST node{};
    int rc = -1;
    if (num.type == VOL_TYPE_USB || num.type == VOL_TYPE_SATA) {
        // The partition mounts at /volumeUSB1/usbshare1-1, a whole disk at
        // /volumeUSB1/usbshare; failing those, the first component.
        rc = TERVVolumePathHeadGet(szPath, 2, root.get(), cb) == 0 ? TERVMountVolInfoGetByFS(root.get(), &num, &node) : -1;
        // A path of one component fails the first try without touching the buffer, so the same
        // buffer serves the second try.
        if (rc != 0 && TERVVolumePathHeadGet(szPath, 1, root.get(), cb) == 0) {
            rc = TERVMountVolInfoGetByFS(root.get(), &num, &node);
        }
    } else if (TERVVolumePathHeadGet(szPath, 1, root.get(), cb) == 0) {
        // "/volume1/share/x" is cut to "/volume1", the form in which the list keeps its paths.
        rc = InternalVolumeGet(root.get(), &node);
    }
    if (rc != 0) return -1;
    if (pOut != nullptr) {
        // The caller's node may already be linked into a list, so its own next survives the
        // overwrite.
        TERVVOLINFOLIST *keep = pOut->next;
        *pOut = node;
        pOut->next = keep;
    }
    return 0;
}

// Returns 0 both for a read-only volume and for any failure; a failure also sets the error code.
// The root is rebuilt from the parsed numbers, so "/volume01/x" is looked up as "/volume1".
int TERVVolumeIsWritable(const char *szPath)
{
    if (szPath == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return 0;
    }
    VOLUME_PATH_INFO volume{};
    if (TERVVolumePathParse(szPath, &volume) != 0) {
        syslog(LOG_ERR, "%s:%d Fail to parse volume path from [%s]", TLIBC_SRC_FILE, __LINE__, szPath);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PATH);
        return 0;
    }
    TERVVOLINFOLIST node{};
    if (TERVMountVolInfoGet(volume.root, &node) != 0) {
        syslog(LOG_ERR, "%s:%d Fail to get mount volume info of path [%s]. " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
               szPath, TLIBC_ERR_ARGS);
        return 0;
    }
    return node.writable;
}
