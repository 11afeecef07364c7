// Values of sourced shell files: bare words, double-quoted text, and what neither form keeps.
#include "tlibc_shell_value.h"

#include "tlibc_str.h"

namespace tlibc {

bool ShellPlainWord(std::string_view value)
{
    return (value.empty() || value[0] != '-') &&
           value.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._:@-") ==
               std::string_view::npos;
}

bool ShellQuotable(std::string_view value)
{
    return value.find_first_of("$`\"\\") == std::string_view::npos && !HasLineBreak(value);
}

std::optional<std::string> ShellAssignValue(std::string_view value)
{
    if (ShellPlainWord(value)) return std::string(value);
    if (!ShellQuotable(value)) return std::nullopt;
    return "\"" + std::string(value) + "\"";
}

}  // namespace tlibc
