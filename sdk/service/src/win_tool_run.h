// Helpers of the domain tool steps.
#pragma once

#include <string>
#include <vector>

#include "samba_tools.h"

#define TERV_WIN_PRIVATE_DIR "/usr/terv/etc/private/"

namespace terv {

// The items of a comma list (empty ones included); none for an empty text.
std::vector<std::string> CommaItems(const std::string &text);

// The address of a "host:port" item without its port.
std::string WithoutPort(const std::string &item);

// True when the text holds a line break, which would add settings to a
// configuration file it is written into.
bool HasLineBreak(const char *text);

// One run of the Samba tool without a shell, its output into the file and
// its errors discarded. True when it exited with 0.
bool NetInto(const std::vector<std::string> &args, const char *file);

}  // namespace terv
