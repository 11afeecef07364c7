// Growing heap buffers: realloc that records its failure, and growth to a needed size.
#include <cerrno>
#include <cstdlib>

#include <syslog.h>

#include "tlibc_check.h"
#include "tlibc_str.h"

// Grows heap blocks for callers that keep a pointer together with its allocated size.
// TLIBCCheckAndRealloc makes the first block when the pointer is null and otherwise grows it
// through TLIBCRealloc, which frees the old block when realloc fails. After a failed growth the
// caller's pointer is therefore null and the old contents are gone.
void *TLIBCRealloc(void *block, size_t size)
{
    if (size == 0) {
        free(block);
        return nullptr;
    }
    void *p = realloc(block, size);
    if (p == nullptr) free(block);
    return p;
}

int TLIBCCheckAndRealloc(void **ppData, size_t *pcbAlloc, size_t cbNeed)
{
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != ppData)) return -1;
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != pcbAlloc)) return -1;
    if (!TLIBC_ARG_CHECK_QUIET(0 != cbNeed)) return -1;
    if (*ppData == nullptr) {
        *ppData = calloc(1, cbNeed);
        if (*ppData == nullptr) {
            int err = errno;
            syslog(LOG_ERR, "%s:%d NULL == *ppData, NULL == malloc(%zd). errno=%d/%m", TLIBC_SRC_FILE,
                   __LINE__, cbNeed, err);
            TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
            return -1;
        }
        *pcbAlloc = cbNeed;
        return 0;
    }
    if (!TLIBC_ARG_CHECK_QUIET(0 != *pcbAlloc)) return -1;
    // Blocks are not shrunk: with 64 bytes allocated, a need of 10 changes nothing and a need of
    // 65 grows to exactly 65.
    if (*pcbAlloc >= cbNeed) return 0;
    *ppData = TLIBCRealloc(*ppData, cbNeed);
    if (*ppData == nullptr) {
        int err = errno;
        syslog(LOG_ERR, "%s:%d NULL != *ppData, cbNeed=[%zd] > *pcbAlloc=[%zd]. errno=%d/%m", TLIBC_SRC_FILE,
               __LINE__, cbNeed, *pcbAlloc, err);
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    *pcbAlloc = cbNeed;
    return 0;
}
