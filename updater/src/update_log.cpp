// The updater's own log: emptied at the start of a run, lines appended.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "tlibc_err.h"
#include "tlibc_raii.h"
#include "updt_report.h"

namespace {
constexpr off_t kLogLimitBytes = 10000;
}  // namespace

void UPDTLogTruncate()
{
    struct stat st;
    if (stat(UPDT_LOG_FILE, &st) == 0 && st.st_size > kLogLimitBytes) TLIBCErrLogClear(UPDT_LOG_FILE);
}

void UPDTLogAppend(const char *text)
{
    if (text == nullptr) return;
    char stamp[24] = "";
    time_t now = time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local) != nullptr) strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);

    // The stamp is 19 characters: text, TAB, stamp and NUL fit in len + 24.
    size_t size = strlen(text) + 24;
    tlibc::HeapPtr<char> line(static_cast<char *>(malloc(size)));
    if (line == nullptr) return;
    snprintf(line.get(), size, "%s\t%s", stamp, text);
    TLIBCErrLogSet(UPDT_LOG_FILE, line.get());
}
