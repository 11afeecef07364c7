// Paths in shell command lines.
#pragma once

#include <string>
#include <string_view>

// The text as one shell word: in single quotes, each ' written as '\''.
std::string UPDTShellQuote(std::string_view text);
