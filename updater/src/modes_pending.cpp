// Modes whose work is not in this build yet. Each ends the run with the
// unknown-error result, saying what it was asked to do, and leaves this file
// when it is built.
#include <syslog.h>

#include "tlibc_err.h"
#include "updt_modes.h"
#include "updt_report.h"
#include "updt_result.h"
#include "updt_settings.h"

int UPDTFullUpdate(const char *programPath, int replaceLines, int decompress)
{
    syslog(LOG_ERR,
           "%s:%d full update is not available: program [%s], volume [%s], group %d, replace lines %d, "
           "decompress %d, network install %d",
           TLIBC_SRC_FILE, __LINE__, programPath, gVolumePath, gGroupUpdate, replaceLines, decompress,
           gNetworkInstall);
    // A failed run ends its progress with the stage and the negated result,
    // so that a watcher does not wait for 'A' 0 to move on.
    UPDTProgressSet('A', -UPDT_RESULT_UNKNOWN);
    return UPDT_RESULT_UNKNOWN;
}
