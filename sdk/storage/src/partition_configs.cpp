// The size, first sector and type of one partition of a disk, as sfdisk reports them.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "tlibc_proc_line.h"
#include "terv_partition.h"

namespace {

constexpr uint64_t kFailed = ~0ULL;

bool AllOf(std::string_view text, int (*pred)(int))
{
    if (text.empty()) return false;
    for (unsigned char c : text) {
        if (!pred(c)) return false;
    }
    return true;
}

}  // namespace

uint64_t RCPartitionConfigs(int partNo, const char *szDisk, uint64_t *pStart, int *pType)
{
    if (partNo <= 0 || szDisk == nullptr || pStart == nullptr || pType == nullptr) return kFailed;
    if (strncmp(szDisk, "/dev/", 5) == 0) szDisk += 5;

    std::string number = std::to_string(partNo);
    std::string disk = szDisk;
    auto listing = tlibc::ToolRun("/sbin/sfdisk -l -uS -N%s /dev/%s 2>/dev/null", {number, disk});
    auto lines = tlibc::ToolLines(listing.output);
    if (lines.empty()) return kFailed;
    // The first line, as far as the tool's 255 characters would go.
    std::string first = lines[0].substr(0, 255);

    // device, start, end, sectors, type; the system name follows the type.
    std::string_view rest(first);
    std::string_view fields[5];
    for (auto &field : fields) {
        size_t from = rest.find_first_not_of(" \t");
        if (from == std::string_view::npos) return kFailed;
        rest.remove_prefix(from);
        size_t to = rest.find_first_of(" \t");
        if (to == std::string_view::npos) to = rest.size();
        field = rest.substr(0, to);
        rest.remove_prefix(to);
    }
    if (rest.empty() || (rest[0] != ' ' && rest[0] != '\t')) return kFailed;
    // A header or message line is no partition.
    if (!AllOf(fields[1], isdigit) || !AllOf(fields[3], isdigit) || !AllOf(fields[4], isxdigit)) return kFailed;

    std::string start(fields[1]), size(fields[3]), type(fields[4]);
    *pStart = strtoull(start.c_str(), nullptr, 10);
    *pType = static_cast<int>(strtol(type.c_str(), nullptr, 16));
    return strtoull(size.c_str(), nullptr, 10);
}
