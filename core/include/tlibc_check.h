// Argument checks shared by the core library, the SDK and the updater.
#pragma once

#include "tlibc_err.h"

namespace tlibc_detail {
// Logs "file:line Invaild Argument (cond)=[0]" at priority err and sets 0x0D00.
void ArgCheckFailed(const char *cond, const char *file, int line);
}  // namespace tlibc_detail

// True when the condition holds; otherwise logs the argument message with the
// condition's text, sets 0x0D00 and gives false. Write the condition as the
// message should show it, e.g. TLIBC_ARG_CHECK(((void *)0) != pList).
#define TLIBC_ARG_CHECK(cond) \
    (static_cast<bool>(cond) || \
     (::tlibc_detail::ArgCheckFailed(#cond, TLIBC_SRC_FILE, __LINE__), false))

// As TLIBC_ARG_CHECK, but only sets 0x0D00 (for the containers and small
// file helpers, which do not log).
#define TLIBC_ARG_CHECK_QUIET(cond) \
    (static_cast<bool>(cond) || (TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER), false))
