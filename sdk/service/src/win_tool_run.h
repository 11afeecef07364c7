// Helpers of the domain tool steps.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "samba_tools.h"

#define TERV_WIN_PRIVATE_DIR "/usr/terv/etc/private/"

namespace terv_service {

// The items of a comma list (empty ones included); none for an empty text.
std::vector<std::string> CommaItems(const std::string &text);

// The address of a "host:port" item without its port.
std::string WithoutPort(const std::string &item);

// Characters a workgroup name may not hold: Samba's list separators, its
// line joiner, and what its name rules forbid.
inline constexpr char kWorkgroupForbidden[] = ";=\"><*+:\\|?,[]/";

// True when a tool would read the value as one of its options.
bool OptionLike(std::string_view value);

// A NetBIOS name or workgroup that smb.conf keeps as one value and a tool
// as one argument, shorter than a field of the size: no forbidden character,
// no tab or other control character, no leading "-"; blanks are kept.
bool WorkgroupNameOk(std::string_view name, size_t fieldSize);

// A realm, by the same rules, shorter than its field of the join request.
bool RealmOk(std::string_view realm);

// A DC list whose items ("*" or a server with an optional ":port") hold no
// backslash or line break and begin with no "-".
bool DcListOk(const std::string &list);

}  // namespace terv_service
