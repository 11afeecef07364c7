// Paths in shell command lines.
#pragma once

#include <string>
#include <string_view>

// The text as one shell word: in single quotes, each ' written as '\''.
std::string UPDTShellQuote(std::string_view text);

// The text as one shell word, unchanged when it holds only characters the
// shell takes literally (letters, digits and "%+,-./:=@_"), else quoted.
std::string UPDTShellWord(std::string_view text);

// The text for the inside of a double-quoted shell word: "$", "`", "\"" and
// "\\" get a backslash, so the shell hands the word on unchanged.
std::string UPDTShellInDoubleQuotes(std::string_view text);
