// The machine's memory figures, read from "/proc/meminfo".
#include <syslog.h>

#include <cstdio>
#include <string>

#include "tlibc_proc_line.h"
#include "terv_mem_info.h"
#include "tlibc_err.h"

int TERVSystemMemInfoGet(TERV_MEM_INFO *pInfo)
{
    if (pInfo == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    tlibc::ToolResult run = tlibc::ToolRun("cat %s", {"/proc/meminfo"});
    if (!run.started) {
        syslog(LOG_ERR, "%s:%d Fail to read meminfo", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    // Each figure comes from the line that bears its label, wherever the
    // kernel puts it; a label that is missing leaves its field as it was.
    struct Figure {
        const char *format;
        unsigned long *value;
    };
    const Figure figures[] = {{"MemTotal: %lu", &pInfo->memTotal},
                              {"MemFree: %lu", &pInfo->memFree},
                              {"Buffers: %lu", &pInfo->buffers},
                              {"Cached: %lu", &pInfo->cached}};
    for (const std::string &full : tlibc::ToolLines(run.output)) {
        const std::string line = full.substr(0, 255);
        for (const Figure &f : figures) {
            unsigned long value = 0;
            if (sscanf(line.c_str(), f.format, &value) == 1) *f.value = value;
        }
    }
    return 0;
}
