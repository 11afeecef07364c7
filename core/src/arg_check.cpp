// The report of a failed argument check: a log line and the bad-parameter error state.
#include <syslog.h>

#include "tlibc_check.h"

void tlibc_detail::ArgCheckFailed(const char *cond, const char *file, int line)
{
    syslog(LOG_ERR, "%s:%d Invaild Argument (%s)=[%d]\n", file, line, cond, 0);
    TLIBCErrSet(TLIBC_ERR_BAD_PARAMETER, file, line);
}
