// Helpers of the metadata path builders.
#pragma once

#include <cerrno>
#include <cstddef>

#include "tlibc_err.h"
#include "tlibc_raii.h"

// Every over-long metadata path sets 0xC300 and ENAMETOOLONG, so callers can
// test it as they test a failed open.
#define TERV_EA_PATH_TOO_LONG() (errno = ENAMETOOLONG, TLIBC_ERR_SET(TLIBC_ERR_PATH_TOO_LONG))

namespace terv_share {

// A heap copy of the path with one trailing "/" removed when stripSlash is
// set; null with 0x0200.
tlibc::HeapPtr<char> EAPathCopy(const char *szPath, bool stripSlash);

// Writes the "._" companion of the object (a copy without its trailing
// "/") into the buffer; -1 with 0xC300 when it does not fit whole.
int EAAdPathBuild(const char *szCopy, char *szBuf, size_t cbBuf);

}  // namespace terv_share
