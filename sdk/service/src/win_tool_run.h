// Helpers of the domain tool steps.
#pragma once

#include <string>
#include <vector>

#include "samba_tools.h"

#define TERV_WIN_PRIVATE_DIR "/usr/terv/etc/private/"

namespace terv_service {

// The items of a comma list (empty ones included); none for an empty text.
std::vector<std::string> CommaItems(const std::string &text);

// The address of a "host:port" item without its port.
std::string WithoutPort(const std::string &item);

}  // namespace terv_service
