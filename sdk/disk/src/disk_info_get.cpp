// The disk information record of a disk: where it sits, its size and model.
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "disk_block_size.h"
#include "terv_disk_info.h"
#include "terv_disk_path.h"
#include "terv_disk_port.h"
#include "tlibc_conf.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"

// Builds a heap record of a disk's location, size, model and temperature from a disk or partition
// name. The name is parsed as given, then cut to its whole disk, whose device path serves the
// remaining queries. It returns 1 with a record the caller releases through TERVDiskInfoFree, 0
// for an absent device and -1 on error; *ppInfo is set only with 1.
int TERVDiskInfoGet(const char *szName, DISK_INFO **ppInfo)
{
    if (szName == nullptr || ppInfo == nullptr) {
        syslog(LOG_ERR, "%s:%d bad paramters", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // Zeroed memory matters: sasEncId and sasIdx stay 0 where the SAS step below is skipped or
    // fails.
    tlibc::HeapPtr<DISK_INFO> info(static_cast<DISK_INFO *>(calloc(1, sizeof(DISK_INFO))));
    if (!info) {
        syslog(LOG_ERR, "%s:%d Failed to calloc for %s, errno=%m", TLIBC_SRC_FILE, __LINE__, szName);
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    if (TERVDiskPathParse(szName, &info->pathInfo) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to parse disk path %s", TLIBC_SRC_FILE, __LINE__, szName);
        return -1;
    }
    char disk[128];
    if (TERVDiskPartitionNumRemove(szName, disk, sizeof(disk)) != 0) return -1;
    const char *prefix = strncmp(disk, "/dev", 4) == 0 ? "" : "/dev/";
    if (snprintf(info->devPath, sizeof(info->devPath), "%s%s", prefix, disk) >= static_cast<int>(sizeof(info->devPath))) {
        // A cut path would name another device.
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }

    uint64_t bytes = 0;
    int found = terv_disk::BlockSizeGet(info->devPath, &bytes, TLIBC_SRC_FILE, __LINE__);
    // Hands on 0 for an absent device and -1 for an error unchanged.
    if (found != 1) return found;
    // Rounds down to whole 512-byte blocks: 1000 bytes become 512.
    info->sizeBytes = bytes / 512 * 512;
    // A missing model does not fail the record; it is stored as empty text.
    if (TERVDiskLnxDiskGetModel(info->devPath, info->model, sizeof(info->model)) != 0) info->model[0] = '\0';
    info->temperature = TERVDiskTemperatureGet(info->devPath);
    if (TLIBCConfSupportSAS()) {
        DISK_PATH_INFO whole{};
        // Parsed again because pathInfo came from the name as given, which may include a
        // partition.
        if (TERVDiskPathParse(info->devPath, &whole) == 0) {
            info->sasEncId = whole.encId;
            info->sasIdx = whole.idx;
        }
    }
    *ppInfo = info.release();
    return 1;
}

void TERVDiskInfoFree(DISK_INFO *pInfo)
{
    // Pairs with the calloc in TERVDiskInfoGet; a null record is accepted.
    free(pInfo);
}
