// The result record of an operation on several items: per-item core errors and the hooks' outcome.
#include <cstdlib>

#include "tlibc_check.h"
#include "tlibc_mresult.h"

namespace {
constexpr uint32_t kHeaderBytes = 12;
constexpr uint32_t kAllocBytes = 80;
}  // namespace

TLIB_MRESULT *TLIBCMResultAlloc()
{
    auto *p = static_cast<TLIB_MRESULT *>(malloc(kAllocBytes));
    if (p == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    p->nItems = 0;
    p->cbAlloc = kAllocBytes;
    p->pluginError = 0;
    return p;
}

void TLIBCMResultFree(TLIB_MRESULT *pMResult)
{
    free(pMResult);
}

TLIB_MRESULT *TLIBCMResultExpand(TLIB_MRESULT *pMResult, uint32_t size)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != pMResult)) return nullptr;
    uint32_t newSize = (size & ~7U) + 8;
    if (newSize < kHeaderBytes) {
        // A size near 4 GiB wraps to a block smaller than the header. Callers
        // store the result over their pointer, so a failure frees the block.
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        free(pMResult);
        return nullptr;
    }
    auto *p = static_cast<TLIB_MRESULT *>(realloc(pMResult, newSize));
    if (p == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        free(pMResult);
        return nullptr;
    }
    p->cbAlloc = newSize;
    return p;
}

TLIB_MRESULT *TLIBCMResultInit(TLIB_MRESULT *pMResult, uint32_t count, int value)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != pMResult)) return nullptr;
    // The needed size must stay representable once rounded and padded.
    constexpr uint64_t kMaxNeed = 0xFFFFFFF0ULL;
    uint64_t need = uint64_t{count} * 4 + 16;
    if (need > kMaxNeed) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        free(pMResult);
        return nullptr;
    }
    if (pMResult->cbAlloc < need) {
        pMResult = TLIBCMResultExpand(pMResult, static_cast<uint32_t>(need));
        if (pMResult == nullptr) return nullptr;
    }
    pMResult->pluginError = 0;
    pMResult->nItems = count;
    for (uint32_t i = 0; i < count; ++i) pMResult->coreErrors[i] = value;
    return pMResult;
}

int *TLIBCMResultCoreErrorsGet(TLIB_MRESULT *pMResult)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != pMResult)) return nullptr;
    if (pMResult->nItems == 0) return nullptr;
    return pMResult->coreErrors;
}

int TLIBCMResultSetCoreError(TLIB_MRESULT *pMResult, uint32_t idx, int code)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != pMResult)) return -1;
    if (!TLIBC_ARG_CHECK(idx < pMResult->nItems)) return -1;
    pMResult->coreErrors[idx] = code;
    return 0;
}

int TLIBCMResultSetPluginError(TLIB_MRESULT *pMResult)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != pMResult)) return -1;
    pMResult->pluginError = 1;
    return 0;
}

int TLIBCMResultPluginSuccess(const TLIB_MRESULT *pMResult)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != pMResult)) return 0;
    return pMResult->pluginError != 1 ? 1 : 0;
}
