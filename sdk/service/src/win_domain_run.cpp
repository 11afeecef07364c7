// Running the domain tools to capture their output, pid file checks, and wiping passwords after use.
#include <cstring>

#include "tlibc_proc.h"
#include "win_domain_paths.h"

namespace terv_service {

std::vector<std::string> TextLines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

bool PidFileHoldsPid(const char *path)
{
    return TLIBCProcPidFileRead(path) > 0;
}

SecretWipe::~SecretWipe()
{
    explicit_bzero(text.data(), text.size());
}

}  // namespace terv_service
