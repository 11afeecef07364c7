// Helpers of the domain tool steps: comma lists, ports cut off, and the Samba tool's output into a file.
#include <cstring>

#include "win_tool_run.h"

#include "tlibc_proc.h"
#include "tlibc_str.h"

namespace terv_service {

std::vector<std::string> CommaItems(const std::string &text)
{
    if (text.empty()) return {};
    return tlibc::Split(text, ',');
}

std::string WithoutPort(const std::string &item)
{
    return item.substr(0, item.find(':'));
}

}  // namespace terv_service
