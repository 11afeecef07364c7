// A section file read once: its text, its header lines and where each
// section's body lies, so that listing every section reads the file once
// instead of once per section.
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "file_lines.h"
#include "tlibc_check.h"
#include "tlibc_err.h"
#include "tlibc_file_section.h"
#include "tlibc_szhash.h"
#include "tlibc_szlist.h"

using tlibc_detail::LineAt;
using tlibc_detail::LineLength;

namespace {

constexpr size_t kNone = static_cast<size_t>(-1);

struct Header {
    std::string name;
    size_t lineLength;
    // The body as the readers see it: up to the next line that begins
    // with "[".
    size_t bodyBegin;
    size_t bodyEnd;
};

}  // namespace

struct TLIB_SECTION_FILE {
    std::string text;
    std::vector<Header> headers;
    // Each name's first header that names it: the section the readers take.
    std::unordered_map<std::string_view, size_t> first;
    // For each header, the one of `first` under its name, so that walking
    // the listed sections needs no lookup by name.
    std::vector<size_t> reads;
};

TLIB_SECTION_FILE *TLIBCSectionFileRead(const char *szFile)
{
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != szFile)) return nullptr;
    tlibc::File fp = tlibc_detail::OpenOrFail(szFile);
    if (!fp) return nullptr;
    try {
        auto file = std::make_unique<TLIB_SECTION_FILE>();
        if (!tlibc_detail::ReadRest(fp.get(), &file->text, TLIBC_ERR_READ_FAILED)) return nullptr;
        const std::string &text = file->text;
        Header *open = nullptr;
        for (size_t pos = 0; pos < text.size();) {
            std::string_view line = LineAt(text, pos);
            if (line[0] == '[') {
                if (open != nullptr) open->bodyEnd = pos;
                open = nullptr;
                if (TLIBCFileLineIsSection(line.data(), LineLength(line)) && !tlibc_detail::HoldsNul(line)) {
                    file->headers.push_back({tlibc_detail::HeaderName(line), line.size(), pos + line.size(), 0});
                    open = &file->headers.back();
                }
            }
            pos += line.size();
        }
        if (open != nullptr) open->bodyEnd = text.size();
        // Each listed header names the name it is listed under.
        file->reads.reserve(file->headers.size());
        for (size_t i = 0; i < file->headers.size(); ++i) {
            file->reads.push_back(file->first.emplace(file->headers[i].name, i).first->second);
        }
        return file.release();
    } catch (const std::bad_alloc &) {
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
}

void TLIBCSectionFileFree(TLIB_SECTION_FILE *pFile)
{
    delete pFile;
}

int TLIBCSectionFileEnumSection(const TLIB_SECTION_FILE *pFile, TLIB_SZLIST **ppList)
{
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != pFile)) return -1;
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != ppList)) return -1;
    if (*ppList == nullptr && (*ppList = TLIBCSzListAlloc(1024)) == nullptr) return -1;
    for (const Header &h : pFile->headers) {
        if (static_cast<int>(h.lineLength) >= tlibc_detail::kMaxHeaderLine) {
            TLIBC_ERR_SET(TLIBC_ERR_BUFFER_TOO_SMALL);
            return -1;
        }
        if (TLIBCSzListPush(ppList, h.name.c_str()) < 0) return -1;
    }
    return (*ppList)->nItem;
}

namespace {

// The pairs of the header at `at` (kNone: no section) into the hash.
int SectionPairs(const TLIB_SECTION_FILE *pFile, size_t at, TLIB_SZHASH **ppHash)
{
    tlibc_detail::PairStore pairs;
    if (!pairs.Ready() || !tlibc_detail::EnsureHash(ppHash)) return -1;
    if (at == kNone) return (*ppHash)->nItem;
    const Header &h = pFile->headers[at];
    try {
        // Copied, since the pair store cuts the line in place.
        std::string line;
        for (size_t pos = h.bodyBegin; pos < h.bodyEnd;) {
            std::string_view view = LineAt(pFile->text, pos);
            line.assign(view);
            if (!pairs.Store(line.data(), line.size(), ppHash)) return -1;
            pos += view.size();
        }
    } catch (const std::bad_alloc &) {
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    return (*ppHash)->nItem;
}

}  // namespace

int TLIBCSectionFileGetSection(const TLIB_SECTION_FILE *pFile, const char *szName, TLIB_SZHASH **ppHash)
{
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != pFile)) return -1;
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != szName)) return -1;
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != ppHash)) return -1;
    auto found = pFile->first.find(szName);
    return SectionPairs(pFile, found == pFile->first.end() ? kNone : found->second, ppHash);
}

int TLIBCSectionFileGetSectionAt(const TLIB_SECTION_FILE *pFile, int index, TLIB_SZHASH **ppHash)
{
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != pFile)) return -1;
    if (!TLIBC_ARG_CHECK_QUIET(0 <= index && static_cast<size_t>(index) < pFile->headers.size())) return -1;
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != ppHash)) return -1;
    return SectionPairs(pFile, pFile->reads[static_cast<size_t>(index)], ppHash);
}

int TLIBCSectionFileAppended(const TLIB_SECTION_FILE *pOld, const TLIB_SECTION_FILE *pNew)
{
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != pOld)) return -1;
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != pNew)) return -1;
    const std::string &before = pOld->text;
    const std::string &after = pNew->text;
    if (after.compare(0, before.size(), before) != 0) return -1;
    size_t at = before.size();
    // An old last line without its newline may gain one and read the same;
    // the new text must begin a section, or the old last one would grow.
    if (at < after.size() && !before.empty() && before.back() != '\n') {
        if (after[at] != '\n') return -1;
        ++at;
    }
    if (at < after.size() && after[at] != '[') return -1;
    const size_t kept = pOld->headers.size();
    if (kept == pNew->headers.size()) return static_cast<int>(kept);
    try {
        std::unordered_set<std::string_view> names;
        for (const Header &h : pOld->headers) names.insert(h.name);
        for (size_t i = kept; i < pNew->headers.size(); ++i) {
            if (names.count(pNew->headers[i].name) != 0) return -1;
        }
    } catch (const std::bad_alloc &) {
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    return static_cast<int>(kept);
}
