// An open stream handle closed (and its lock released) on every way out.
#pragma once

#include "terv_ea_stream.h"
#include "tlibc_raii.h"

namespace terv_share {

using EAStream = tlibc::Owner<TERV_EA_STREAM, TERVEASClose>;

}  // namespace terv_share
