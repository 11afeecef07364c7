// Finding the hook scripts of an event whose reported version the caller accepts.
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "plugin_internal.h"
#include "tlibc_check.h"
#include "tlibc_file_util.h"
#include "tlibc_plugin.h"
#include "tlibc_proc.h"
#include "tlibc_raii.h"
#include "tlibc_str.h"
#include "tlibc_szlist.h"

namespace {

constexpr size_t kMaxAnswer = 1023;

// Runs "path --sdk-mod-ver" directly (no shell), in a session of its own so
// that a hanging script is stopped with its children, and takes the first
// line of its output. 0, or the error code: 0x0900 not started, 0x0A00 no line.
int ProbeVersion(const char *path, std::string &answer)
{
    TLIBC_RUN run;
    run.argv = {path, "--sdk-mod-ver"};
    run.path = tlibc_detail::kPluginPath;
    run.out.mode = TLIBC_RUN_CAPTURE;
    run.timeLimit = tlibc_detail::kPluginTimeout;
    // A script stopped at the time limit is no failure of the scan.
    const tlibc::ErrStateKeep kept;
    if (TLIBCProcRun(&run) < 0) kept.Restore();
    if (!run.started) return TLIBC_ERR_OPEN_FAILED;
    answer = run.out.captured.substr(0, kMaxAnswer);
    answer.resize(std::min(answer.size(), answer.find('\n')));
    return answer.empty() ? TLIBC_ERR_READ_FAILED : 0;
}

bool Accepted(std::string &answer, int major, int minor)
{
    if (TLIBCStrTrimSpace(answer.data(), nullptr) < 0) return false;
    int gotMajor = 0;
    int gotMinor = 0;
    return sscanf(answer.c_str(), "%d.%d", &gotMajor, &gotMinor) == 2 && gotMajor == major && gotMinor <= minor;
}

}  // namespace

int TERVPluginScriptEnum(TLIB_SZLIST **ppList, const char *szDir, int major, int minor)
{
    if (ppList == nullptr || szDir == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    TLIB_SZLIST *names = TLIBCSzListAlloc(1024);
    if (names == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    struct stat sb;
    int ret = 0;
    if (stat(szDir, &sb) != 0) {
        // No scripts installed for this event.
    } else if (TLIBCFileEnumDir(szDir, nullptr, &names, 0x80) < 0) {
        syslog(LOG_ERR, "%s:%d Plugin file enum fail!:%s" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, szDir,
               TLIBC_ERR_ARGS);
        ret = -1;
    } else {
        for (int i = 0; i < names->nItem; ++i) {
            std::string path = std::string(szDir) + "/" + TLIBCSzListGet(names, i);
            if (!TLIBCFileIsRegular(path.c_str())) {
                TLIBC_ERR_SET(TLIBC_ERR_FILE_NOT_FOUND);
                continue;
            }
            std::string answer;
            if (int code = ProbeVersion(path.c_str(), answer); code != 0) {
                TLIBC_ERR_SET(code);
                continue;
            }
            if (Accepted(answer, major, minor)) TLIBCSzListPush(ppList, path.c_str());
        }
    }
    TLIBCSzListFree(names);
    return ret;
}
