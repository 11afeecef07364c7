// The workgroup of a domain, asked of its servers or read from the ADS settings.
#include <syslog.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "terv_domain.h"
#include "tlibc_err.h"
#include "tlibc_proc.h"
#include "tlibc_raii.h"
#include "win_tool_run.h"

namespace {

// Asks the servers of a list for their NetBIOS names, one after another, and takes the domain name
// from the first acceptable answer. The name goes to the caller's buffer and, as a "Workgroup:
// NAME" line, to a private file. WINIReadADSWorkgroup reads that file without asking a server, so
// it fails when the file is not there.
constexpr const char kWorkgroupFile[] = TERV_WIN_PRIVATE_DIR "workgroup";
constexpr const char kStep[] = "WINIWorkgroup";
constexpr const char kGroupTag[] = "#1c$ - #GROUP$";

// The domain name in the lookup tool's output: the first group line's text
// from its second character to its first blank, other than "INet~Services".
std::string GroupName(const std::string &out)
{
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        // The last line may lack a line end; it then runs to the end of the output.
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(start, end - start);
        // Moved on before the checks, so that the continue below can't read the same line again.
        start = end + 1;
        if (line.find(kGroupTag) == std::string::npos || line.size() < 2) continue;
        // The tag itself holds a blank, so the search finds one. In "\tWORK  #1c$ - #GROUP$" the
        // blank is at 5, and the four characters from 1 give "WORK".
        std::string name = line.substr(1, line.find(' ', 1) - 1);
        if (name != "INet~Services") return name;
    }
    return std::string();
}

}  // namespace

// Returns 0 on success and -1 on failure. Only the return value tells whether the name was also
// stored, as szBuf is filled before the file is written.
int WINIWorkgroup(char *szBuf, int cbBuf, const char *szTargets)
{
    if (szBuf == nullptr || cbBuf <= 0 || szTargets == nullptr) {
        syslog(LOG_ERR, "%s(%d) bad parameter", __func__, __LINE__);
        TERVWinState1Set(kStep, "Error System.");
        return -1;
    }
    for (const std::string &target : terv_service::CommaItems(szTargets)) {
        if (target.find('*') != std::string::npos || terv_service::OptionLike(target)) continue;
        TLIBC_RUN run;
        run.argv = {TERV_NMBLOOKUP_TOOL, "-A", terv_service::WithoutPort(target)};
        run.out.mode = TLIBC_RUN_CAPTURE;
        TLIBCProcRun(&run);
        if (!run.started) {
            syslog(LOG_ERR, "%s(%d): %s fail", __func__, __LINE__, TERV_NMBLOOKUP_TOOL);
            TERVWinState1Set(kStep, "Error System.");
            // A tool that doesn't start costs this target only; the next one is still tried.
            continue;
        }
        // The answer is unauthenticated: a name that smb.conf or a tool
        // would read as more than one name counts as none.
        const std::string name = GroupName(run.out.captured);
        if (name.empty() || !terv_service::WorkgroupNameOk(name, static_cast<size_t>(cbBuf))) {
            syslog(LOG_ERR, "didn't find workgroup name!! check target=%s", target.c_str());
            continue;
        }
        snprintf(szBuf, static_cast<size_t>(cbBuf), "%s", name.c_str());
        tlibc::File fp(fopen(kWorkgroupFile, "w"));
        if (!fp) {
            syslog(LOG_ERR, "%s(%d) failed to open %s", __func__, __LINE__, kWorkgroupFile);
            TERVWinState1Set(kStep, "Error System.");
            // A file that can't be written ends the search, unlike a server without a usable name.
            return -1;
        }
        if (fprintf(fp.get(), "Workgroup: %s\n", name.c_str()) < 0 || fclose(fp.release()) != 0) {
            syslog(LOG_ERR, "%s(%d) failed to write %s", __func__, __LINE__, kWorkgroupFile);
            TERVWinState1Set(kStep, "Error System.");
            return -1;
        }
        syslog(LOG_INFO, "get domain workgroup:%s", name.c_str());
        return 0;
    }
    // Reached when no target gave a usable name, or when the list had no usable target.
    TERVWinState1Set(kStep, "Can't get domain workgroup.");
    return -1;
}

int WINIReadADSWorkgroup(char *szBuf, int cbBuf)
{
    if (szBuf == nullptr || cbBuf <= 0) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    tlibc::File fp(fopen(kWorkgroupFile, "r"));
    if (!fp) {
        syslog(LOG_ERR, "can't open workgroup file (2)\n");
        TLIBC_ERR_SET(TLIBC_ERR_FAILED);
        return -1;
    }
    char line[1024];
    if (fgets(line, sizeof line, fp.get()) == nullptr) {
        syslog(LOG_ERR, "%s(%d) can't get workgroup information\n", __func__, __LINE__);
        return -1;
    }
    char *blank = strchr(line, ' ');
    if (blank == nullptr) {
        syslog(LOG_ERR, "%s(%d) get workgroup fail\n", __func__, __LINE__);
        return -1;
    }
    // The name is what follows the first blank: "Workgroup: WORK\n" gives "WORK". Later blanks
    // would stay part of it.
    char *name = blank + 1;
    name[strcspn(name, "\n")] = '\0';
    // A line that ends right after the blank has no name and is refused, leaving szBuf as it was.
    if (name[0] == '\0') {
        syslog(LOG_ERR, "can't get workgroup name from file (1)\n");
        TLIBC_ERR_SET(TLIBC_ERR_FAILED);
        return -1;
    }
    snprintf(szBuf, static_cast<size_t>(cbBuf), "%s", name);
    return 0;
}
