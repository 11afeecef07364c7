// Values of files that the shell sources ("KEY=value" lines) and that this
// system's key/value reader reads too.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tlibc {

// Letters, digits and "._:@-", not beginning with "-" (empty counts): the
// shell reads it bare as that one word, and no tool as an option.
bool ShellPlainWord(std::string_view value);

// A value that double quotes keep whole for the shell and that the key/value
// reader, which only drops the quotes, reads alike: no "$", "`", double
// quote, backslash or line break. No escape reads the same in both.
bool ShellQuotable(std::string_view value);

// The value as it is written after "KEY=": a plain word bare, any other
// quotable one in double quotes; none for a value that is not quotable.
std::optional<std::string> ShellAssignValue(std::string_view value);

}  // namespace tlibc
