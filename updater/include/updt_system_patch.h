// The system-migration set: the update's files that a later system migration
// needs, copied onto the installed system partition.
#pragma once

#include <cstddef>

enum : int {
    UPDT_SYSTEM_PATCH_COUNT = 10,
    UPDT_SYSTEM_PATCH_NAME_SIZE = 64,  // one slot: 63 characters and the NUL
};

// The names, relative to the update directory, in copy order.
extern const char gSystemPatchFiles[UPDT_SYSTEM_PATCH_COUNT][UPDT_SYSTEM_PATCH_NAME_SIZE];

// Copies the ten slots of 64 bytes into szBuf and sets *pCount to 10. 0, or
// -1 for a null argument (0x0D00) or a buffer smaller than the ten slots
// (0x0100; nothing is copied).
int TERVSystemPatchFileGet(char *szBuf, size_t cbBuf, int *pCount);

// Mounts the system partition at "/tmpRoot", replaces its ".terv/patch" with
// the set from gUpdateDir and unmounts it again. Best effort: failures are
// logged and the copy stops at the first one.
void UPDTSystemPatchCopy();
