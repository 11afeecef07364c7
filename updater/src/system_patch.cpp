#include <syslog.h>

#include <cstring>

#include "tlibc_err.h"
#include "updt_system_patch.h"

const char gSystemPatchFiles[UPDT_SYSTEM_PATCH_COUNT][UPDT_SYSTEM_PATCH_NAME_SIZE] = {
    "zImage",   "rd.gz",        "grub_cksum.terv",         "updater",                 "VERSION",
    "bios.ROM", "afulnx_26_64", "amifldrv_mod64_2_6_32.o", "amifldrv_mod64_3_2_11.o", "amifldrv_mod64.o",
};

int TERVSystemPatchFileGet(char *szBuf, size_t cbBuf, int *pCount)
{
    if (szBuf == nullptr || pCount == nullptr) {
        syslog(LOG_ERR, "%s:%d parameter cannot be NULL", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // A caller that reads ten names must have room for ten.
    if (cbBuf < sizeof gSystemPatchFiles) {
        TLIBC_ERR_SET(TLIBC_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    memcpy(szBuf, gSystemPatchFiles, sizeof gSystemPatchFiles);
    *pCount = UPDT_SYSTEM_PATCH_COUNT;
    return 0;
}
