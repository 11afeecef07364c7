/*
 * Wraps text in single quotes as one literal shell word: a'b becomes 'a'\''b'.
 */
#include "updt_shell_quote.h"

std::string UPDTShellQuote(std::string_view text)
{
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    out += '\'';
    return out;
}
