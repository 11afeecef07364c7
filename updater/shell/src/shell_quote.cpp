// Quoting texts for the updater's shell command lines.
#include "updt_shell_quote.h"

std::string UPDTShellQuote(std::string_view text)
{
    std::string out = "'";
    for (char c : text) {
        // Nothing can be escaped inside single quotes, so the quote closes, an escaped one follows
        // and another opens: a'b becomes 'a'\''b'.
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    out += '\'';
    return out;
}

std::string UPDTShellWord(std::string_view text)
{
    // Left bare, an empty text would vanish from the command line; quoted, it stays a word.
    if (text.empty()) return UPDTShellQuote(text);
    for (unsigned char c : text) {
        const bool literal = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             std::string_view("%+,-./:=@_").find(static_cast<char>(c)) != std::string_view::npos;
        // One other byte, even a non-ASCII one, quotes the whole text.
        if (!literal) return UPDTShellQuote(text);
    }
    return std::string(text);
}

std::string UPDTShellInDoubleQuotes(std::string_view text)
{
    std::string out;
    for (char c : text) {
        if (c == '$' || c == '`' || c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}
