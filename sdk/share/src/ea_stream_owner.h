// An open stream handle closed (and its lock released) on every way out.
#pragma once

#include <memory>

#include "terv_ea_stream.h"

namespace terv_share {

struct EAStreamCloser {
    void operator()(TERV_EA_STREAM *p) const { TERVEASClose(p); }
};
using EAStream = std::unique_ptr<TERV_EA_STREAM, EAStreamCloser>;

}  // namespace terv_share
