// Result record of an operation on several items.
#pragma once

#include <cstdint>

struct TLIB_MRESULT {
    uint32_t nItems;       // items of the operation
    uint32_t cbAlloc;      // size of the block in bytes
    int pluginError;       // 1 when a hook script of the operation failed
    int coreErrors[];      // one core error code per item
};

TLIB_MRESULT *TLIBCMResultAlloc();
void TLIBCMResultFree(TLIB_MRESULT *pMResult);
TLIB_MRESULT *TLIBCMResultInit(TLIB_MRESULT *pMResult, uint32_t count, int value);
TLIB_MRESULT *TLIBCMResultExpand(TLIB_MRESULT *pMResult, uint32_t size);
int *TLIBCMResultCoreErrorsGet(TLIB_MRESULT *pMResult);
int TLIBCMResultSetCoreError(TLIB_MRESULT *pMResult, uint32_t idx, int code);
int TLIBCMResultSetPluginError(TLIB_MRESULT *pMResult);
int TLIBCMResultPluginSuccess(const TLIB_MRESULT *pMResult);

// Init and Expand may move the record: store the result over the old pointer.
// A null result means the old block is gone (freed), except for a null record.
