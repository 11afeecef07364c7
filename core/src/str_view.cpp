// Small text helpers for C++ callers: prefix, path, line-break and host-name tests, and field splits with or without empty fields.
#include <cstring>

#include "tlibc_str.h"

namespace tlibc {

// Answers yes-or-no questions about text and cuts it into fields, without changing the input. The
// splits return strings of their own, so their results outlive the viewed text; IsHostName builds
// on Split and its empty fields.
bool StartsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

bool PathWithin(std::string_view path, std::string_view dir)
{
    // The character after the prefix must be '/', so "/a/bc" is not within "/a/b". The size test
    // comes first and keeps the index in range. Pass dir without a trailing slash: "/a/" does not
    // match "/a/b".
    return StartsWith(path, dir) && (path.size() == dir.size() || path[dir.size()] == '/');
}

bool HasLineBreak(const char *text)
{
    return text != nullptr && strpbrk(text, "\r\n") != nullptr;
}

bool HasLineBreak(std::string_view text)
{
    return text.find_first_of("\r\n") != std::string_view::npos;
}

std::vector<std::string> Split(std::string_view text, char separator)
{
    std::vector<std::string> fields;
    for (;;) {
        const size_t end = text.find(separator);
        fields.emplace_back(text.substr(0, end));
        // A trailing separator leaves one more empty field: "a,b," gives "a", "b" and "".
        if (end == std::string_view::npos) return fields;
        text.remove_prefix(end + 1);
    }
}

std::vector<std::string> SplitNonEmpty(std::string_view text, std::string_view separators)
{
    std::vector<std::string> tokens;
    size_t at = 0;
    while ((at = text.find_first_not_of(separators, at)) != std::string_view::npos) {
        const size_t end = text.find_first_of(separators, at);
        tokens.emplace_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        // At the last token this is npos, from which the next search finds nothing.
        at = end;
    }
    return tokens;
}

bool IsHostName(std::string_view name, size_t maxLength)
{
    if (name.empty() || name.size() > maxLength) return false;
    for (const std::string &label : Split(name, '.')) {
        // Empty labels catch leading, trailing and doubled dots; 63 is the DNS limit for a label.
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        for (const char c : label) {
            const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
            if (!alnum && c != '-') return false;
        }
    }
    return true;
}

}  // namespace tlibc
