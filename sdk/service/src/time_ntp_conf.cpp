// The NTP daemon's configuration line.
#include <syslog.h>

#include "terv_time.h"
#include "tlibc_err.h"
#include "tlibc_file_key_value.h"

namespace {
constexpr const char *kNtpConf = "/etc/ntp.conf";
}

// Removes, replaces or adds one line: a null szLine removes the line of szKey, otherwise a line
// already found for the key is replaced and a missing one is added. The add passes only szLine, so
// the text must carry its own key for a later call to find it.
int TERVTimeUpdateConf(const char *szKey, const char *szLine)
{
    if (szKey == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    if (szLine == nullptr) {
        // A result of 0 counts as a failure here too, not only a negative one.
        if (TLIBCFileSetLine(kNtpConf, szKey, nullptr, 0) < 1) {
            syslog(LOG_ERR, "%s (%d) Failed to remove line in ntp.conf (0x%x)", TLIBC_SRC_FILE, __LINE__,
                   TLIBCErrGet());
            return -1;
        }
        return 0;
    }
    // Room for any line that can be written, so a long one can be replaced.
    char probe[1024];
    // The text read is not used; only the result matters, choosing between replacing and adding.
    int found = TLIBCFileGetLine(kNtpConf, szKey, probe, sizeof probe, 0);
    if (found < 0) {
        syslog(LOG_ERR, "%s (%d) Failed to get line in ntp.conf (0x%x)", TLIBC_SRC_FILE, __LINE__, TLIBCErrGet());
        return -1;
    }
    if (found > 0) {
        if (TLIBCFileSetLine(kNtpConf, szKey, szLine, 0) < 1) {
            syslog(LOG_ERR, "%s (%d) Failed to set line in ntp.conf (0x%x)", TLIBC_SRC_FILE, __LINE__, TLIBCErrGet());
            return -1;
        }
    } else if (TLIBCFileAddLine(kNtpConf, nullptr, szLine, TLIBC_FILE_INSERT_AFTER) < 1) {
        syslog(LOG_ERR, "%s (%d) Failed to add line in ntp.conf (0x%x)", TLIBC_SRC_FILE, __LINE__, TLIBCErrGet());
        return -1;
    }
    return 0;
}
