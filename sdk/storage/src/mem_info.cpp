#include <syslog.h>

#include <cstdio>
#include <string>

#include "storage_tool.h"
#include "terv_mem_info.h"
#include "tlibc_err.h"

int TERVSystemMemInfoGet(TERV_MEM_INFO *pInfo)
{
    if (pInfo == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    terv_storage::ToolResult run = terv_storage::ToolRun("cat %s", {"/proc/meminfo"});
    if (!run.started) {
        syslog(LOG_ERR, "%s:%d Fail to read meminfo", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    // Each figure is read from its own line only; a kernel that orders its
    // lines otherwise leaves the rest as they were.
    struct Figure {
        const char *format;
        unsigned long *value;
    };
    const Figure figures[] = {{"MemTotal: %lu", &pInfo->memTotal},
                              {"MemFree: %lu", &pInfo->memFree},
                              {"Buffers: %lu", &pInfo->buffers},
                              {"Cached: %lu", &pInfo->cached}};
    std::vector<std::string> lines = terv_storage::ToolLines(run.output);
    for (size_t i = 0; i < 4 && i < lines.size(); ++i) {
        std::string line = lines[i].substr(0, 255);
        unsigned long value = 0;
        if (sscanf(line.c_str(), figures[i].format, &value) == 1) *figures[i].value = value;
    }
    return 0;
}
