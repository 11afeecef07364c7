// Shared by the hook scan and the hook runs.
#pragma once

namespace tlibc_detail {

// The whole search path of a hook script's environment.
inline constexpr const char kPluginPath[] =
    "/sbin:/bin:/usr/sbin:/usr/bin:/usr/terv/sbin:/usr/terv/bin:/usr/local/sbin:/usr/local/bin";

// Seconds a hook script gets, for its version answer and for each action.
inline constexpr int kPluginTimeout = 2;

}  // namespace tlibc_detail
