// Reading section files: section header lines, the list of sections, one section or one of its values.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "file_lines.h"
#include "tlibc_check.h"
#include "tlibc_file_section.h"
#include "tlibc_str.h"
#include "tlibc_szhash.h"
#include "tlibc_szlist.h"

using tlibc_detail::LineLength;
using tlibc_detail::LineReader;

namespace {

// Reads section files line by line and never writes them. Two line tests carry the work: one tells
// whether a line is any section header, the other whether it is the header of a given name, with
// nothing but white space after the bracket. Listing uses the first test, fetching a section the
// second, and fetching one value loads the whole section into a temporary hash and looks the key
// up there.
bool AllSpace(std::string_view text)
{
    for (char c : text) {
        if (!isspace(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

}  // namespace

int TLIBCFileLineIsSection(const char *szLine, int length)
{
    // The bracket must be the very first character, so an indented header does not count. White
    // space after the closing bracket is ignored: "[a] \n" passes, "[a] x" does not, and "[]"
    // passes with an empty name.
    if (szLine == nullptr || length <= 0 || szLine[0] != '[') return 0;
    std::string_view line(szLine, static_cast<size_t>(length));
    size_t last = line.size();
    while (last > 0 && isspace(static_cast<unsigned char>(line[last - 1]))) --last;
    return last > 1 && line[last - 1] == ']' ? 1 : 0;
}

int TLIBCFileMatchSection(const char *szLine, int length, const char *szName)
{
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != szLine)) return -1;
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != szName)) return -1;
    if (length <= 0) return 0;
    std::string_view line(szLine, static_cast<size_t>(length));
    std::string_view name(szName);
    // For the name "ab", "[ab]\n" has 5 characters, at least the 4 needed, and its "]" at index 3.
    // The name "a" fails on that line because index 2 holds "b". The size test comes first and
    // keeps the indexing within the line.
    if (line.size() < name.size() + 2 || line[0] != '[' || line.substr(1, name.size()) != name ||
        line[name.size() + 1] != ']') {
        return 0;
    }
    return AllSpace(line.substr(name.size() + 2)) ? 1 : 0;
}

int TLIBCFileEnumSection(const char *szFile, TLIB_SZLIST **ppList)
{
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != szFile)) return -1;
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != ppList)) return -1;
    // A list passed in keeps its items and the names are added to it, so the count returned covers
    // both. A list made here stays with the caller, even after a later failure.
    if (*ppList == nullptr && (*ppList = TLIBCSzListAlloc(1024)) == nullptr) return -1;
    tlibc::File fp = tlibc_detail::OpenOrFail(szFile);
    if (!fp) return -1;
    LineReader reader(fp.get());
    for (std::string_view line; reader.Next(&line);) {
        if (!TLIBCFileLineIsSection(line.data(), LineLength(line)) || tlibc_detail::HoldsNul(line)) continue;
        if (LineLength(line) >= tlibc_detail::kMaxHeaderLine) {
            TLIBC_ERR_SET(TLIBC_ERR_BUFFER_TOO_SMALL);
            return -1;
        }
        if (TLIBCSzListPush(ppList, tlibc_detail::HeaderName(line).c_str()) < 0) return -1;
    }
    if (!reader.ReachedEnd(TLIBC_ERR_READ_FAILED)) return -1;
    return (*ppList)->nItem;
}

int TLIBCFileGetSection(const char *szFile, const char *szName, TLIB_SZHASH **ppHash)
{
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != szFile)) return -1;
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != szName)) return -1;
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != ppHash)) return -1;
    tlibc_detail::PairStore pairs;
    if (!pairs.Ready() || !tlibc_detail::EnsureHash(ppHash)) return -1;
    tlibc::File fp = tlibc_detail::OpenOrFail(szFile);
    if (!fp) return -1;
    bool inside = false;
    LineReader reader(fp.get());
    for (std::string_view line; reader.Next(&line);) {
        if (!inside) {
            inside = TLIBCFileMatchSection(line.data(), LineLength(line), szName) == 1;
            continue;
        }
        // Any line starting with "[" ends the section, closed bracket or not. Only the first
        // section of that name is read.
        if (line[0] == '[') break;
        if (!pairs.Store(reader.Data(), line.size(), ppHash)) return -1;
    }
    if (!reader.ReachedEnd(TLIBC_ERR_READ_FAILED)) return -1;
    return (*ppHash)->nItem;
}

int TLIBCFileGetSectionValue(const char *szFile, const char *szSection, const char *szKey, char *szValue,
                             int cbValue)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != szFile)) return -1;
    if (!TLIBC_ARG_CHECK(((void *)0) != szSection)) return -1;
    if (!TLIBC_ARG_CHECK(((void *)0) != szKey)) return -1;
    if (!TLIBC_ARG_CHECK(((void *)0) != szValue)) return -1;
    if (!TLIBC_ARG_CHECK(0 < cbValue)) return -1;
    TLIB_SZHASH *pHash = TLIBCSzHashAlloc(1024);
    if (pHash == nullptr) return -1;
    int n = TLIBCFileGetSection(szFile, szSection, &pHash);
    int r = -1;
    if (n == 0) {
        TLIBC_ERR_SET(TLIBC_ERR_SECTION_NOT_FOUND);
    } else if (n > 0) {
        const char *value = TLIBCSzHashGetValue(pHash, szKey);
        if (value == nullptr) {
            TLIBC_ERR_SET(TLIBC_ERR_KEY_NOT_FOUND);
        } else {
            // A value too long is cut and still counts as success: with cbValue 4, "hello" gives
            // "hel".
            snprintf(szValue, static_cast<size_t>(cbValue), "%s", value);
            r = 0;
        }
    }
    TLIBCSzHashFree(pHash);
    return r;
}
