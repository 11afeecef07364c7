// The analysis before a full update: does the update fit this machine?
#pragma once

#include <cstdint>

#include "updt_version.h"

// 1 when the system partition holds neededKB plus 10240 KB, 0 when it does
// not or cannot be measured.
int UPDTCheckSysPartitionSpace(int64_t neededKB);

// 1 when a system partition of this many sectors is of a layout that is
// grown at the next install, 0 otherwise.
int UPDTSysPartitionResizable(uint64_t sectors);

// Reads the update in gUpdateDir into *pInfo and checks it against the
// running system (and, in a network install, against the system on the
// disk): 0 when it may be installed, else the result code of the refusal.
int CheckPackageSize(int blNetworkInstall, UPDT_PATCH_VERSION_INFO *pInfo);
