// Helpers of the domain tool steps: comma lists, ports cut off, and the Samba tool's output into a file.
#include <cstring>

#include "win_tool_run.h"

#include "tlibc_proc.h"
#include "terv_domain.h"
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

bool OptionLike(std::string_view value)
{
    return !value.empty() && value[0] == '-';
}

namespace {

// A tab or another control character, which Samba's lists read as a
// separator and no name of the domain holds.
bool HasControl(std::string_view name)
{
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F) return true;
    }
    return false;
}

}  // namespace

bool WorkgroupNameOk(std::string_view name, size_t fieldSize)
{
    return name.size() < fieldSize && name.find_first_of(kWorkgroupForbidden) == std::string_view::npos &&
           !HasControl(name) && !OptionLike(name);
}

bool RealmOk(std::string_view realm)
{
    return WorkgroupNameOk(realm, sizeof(TERV_WIN_JOIN_INFO::szRealm));
}

bool DcListOk(const std::string &list)
{
    for (const std::string &item : CommaItems(list)) {
        if (item.find_first_of("\\\r\n") != std::string::npos || OptionLike(item)) return false;
    }
    return true;
}

}  // namespace terv_service
