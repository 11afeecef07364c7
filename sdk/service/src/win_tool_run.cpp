// Helpers of the domain tool steps: comma lists, ports cut off, and the Samba tool's output into a file.
#include <cstring>

#include "win_tool_run.h"

#include "tlibc_proc.h"

namespace terv {

std::vector<std::string> CommaItems(const std::string &text)
{
    std::vector<std::string> items;
    if (text.empty()) return items;
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        items.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return items;
}

std::string WithoutPort(const std::string &item)
{
    return item.substr(0, item.find(':'));
}

bool HasLineBreak(const char *text)
{
    return text != nullptr && strpbrk(text, "\r\n") != nullptr;
}

bool NetInto(const std::vector<std::string> &args, const char *file)
{
    TLIBC_RUN run;
    run.argv = {TERV_NET_TOOL};
    run.argv.insert(run.argv.end(), args.begin(), args.end());
    run.out = {TLIBC_RUN_WRITE, file, ""};
    return TLIBCProcRun(&run) == 0;
}

}  // namespace terv
