// Reading lines of the hot-plug tables in "/tmp".
#include "usb_tab.h"

#include <cstdlib>

#include "tlibc_raii.h"

namespace terv_disk {

// Reads lines of any length for the table readers and takes the leading name from a line, so
// "sdq=1" gives "sdq".
bool TabLineName(const std::string &line, std::string *pName)
{
    const char *kSeparators = " =\t\n";
    size_t begin = line.find_first_not_of(kSeparators);
    if (begin == std::string::npos) return false;
    size_t end = line.find_first_of(kSeparators, begin);
    *pName = line.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    return pName->size() >= 2;
}

bool ReadLine(FILE *fp, std::string *pLine)
{
    char *raw = nullptr;
    size_t cap = 0;
    ssize_t n = getline(&raw, &cap, fp);
    // Takes ownership before the result is checked, because getline may have allocated the buffer
    // even when it fails.
    tlibc::HeapPtr<char> owner(raw);
    if (n < 0) return false;
    // The newline stays in the text; callers that compare or print it strip it.
    pLine->assign(raw, static_cast<size_t>(n));
    return true;
}

}  // namespace terv_disk
