// Looking processes up in the process listing, by name or by text in their line.
#include <cstdio>
#include <string>
#include <string_view>

#include "tlibc_check.h"
#include "tlibc_proc.h"

namespace {

constexpr const char kPs[] = "/bin/ps";
constexpr int kAliveRoom = 256;

// The output (both streams) of "/bin/ps" with one option, run without a
// shell. It comes through a pipe: a fixed file name in /tmp could be turned
// elsewhere by a planted link.
int CaptureListing(const char *option, std::string &out)
{
    TLIBC_RUN run;
    run.argv = {kPs, option};
    run.asCaller = true;
    run.out.mode = TLIBC_RUN_CAPTURE;
    run.err.mode = TLIBC_RUN_TO_OUT;
    if (TLIBCProcRun(&run) < 0 && run.waitStatus == -1) return -1;
    if (!run.started) return -1;
    out += run.out.captured;
    return 0;
}

// Calls take(line) for each line of the text until it returns false.
template <typename Take>
void ForEachLine(std::string_view text, Take take)
{
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!take(line)) return;
        if (end == std::string_view::npos) return;
        text.remove_prefix(end + 1);
    }
}

bool Contains(std::string_view line, std::string_view text)
{
    return line.find(text) != std::string_view::npos;
}

}  // namespace

int TLIBCPs(const char *szName, int *pids, int max)
{
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != szName)) return -1;
    std::string listing;
    if (CaptureListing("-Iwww", listing) != 0) {
        TLIBC_ERR_SET(TLIBC_ERR_READ_FAILED);
        return -1;
    }
    const std::string name(szName);
    const std::string grep = "grep " + name;
    const std::string grepQuoted = "grep '" + name + "'";
    int count = 0;
    ForEachLine(listing, [&](std::string_view line) {
        if (!Contains(line, name) || Contains(line, grep) || Contains(line, grepQuoted)) return true;
        int pid = 0;
        // Only process lines: they begin with the pid.
        if (sscanf(std::string(line).c_str(), "%d", &pid) != 1) return true;
        if (pids != nullptr && count < max) pids[count] = pid;
        ++count;
        return true;
    });
    return count;
}

int TLIBCProcIsProcAlive(const char *szName)
{
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != szName)) return 0;
    int pids[kAliveRoom];
    return TLIBCPs(szName, pids, kAliveRoom) > 0 ? 1 : 0;
}

int TLIBCProcPsMatch(const char *szText)
{
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != szText)) return 0;
    std::string listing;
    if (CaptureListing("-I", listing) != 0) return 0;
    bool found = false;
    ForEachLine(listing, [&](std::string_view line) {
        found = Contains(line, szText) && !Contains(line, "grep");
        return !found;
    });
    return found ? 1 : 0;
}
