// The Time Machine share of the Apple file service: read, renamed or dropped, and the announcer restarted.
#include <syslog.h>

#include <cstring>

#include "terv_afp.h"
#include "terv_net_service.h"
#include "tlibc_err.h"
#include "tlibc_file_key_value.h"
#include "tlibc_unicode.h"

namespace {

// Keeps the name of the Time Machine share in the system's info file and restarts the announcer
// when that name changes. Setting and deleting both read the current name first, through the same
// getter, and compare it without regard to case, so a request about some other share ends quietly
// with 0. Only after the stored value has been written is the announcer restarted.
constexpr int kNameSize = 492;
constexpr uint32_t kAvahi = 0x20000;

// Clients learn of the change from the zero-configuration announcements.
int RestartAvahi()
{
    if (TLIBNetService(kAvahi, TLIB_NET_SERVICE_RESTART, nullptr) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to TLIBCINFOSetKeyValue 'time_machine_share', errno=0x%X", TLIBC_SRC_FILE,
               __LINE__, TLIBCErrGet());
        return -1;
    }
    return 0;
}

}  // namespace

// Returns 1 with the name in the buffer, 0 when the key is missing or empty, and -1 on failure.
// The name is read into a local array first, so the caller's buffer is written only when 1 is
// returned.
int TERVAFPTimeMachineGet(char *szBuf, int cbBuf)
{
    if (szBuf == nullptr || cbBuf <= 0) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        syslog(LOG_ERR, "%s:%d bad parameters", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    char name[kNameSize] = "";
    const int ret = TLIBCFileGetKeyValue(TLIBC_INFO_FILE, "time_machine_share", name, sizeof(name), 0);
    if (ret < 0) {
        syslog(LOG_ERR, "%s:%d Failed to TLIBCFileGetKeyValue 'time_machine_share', errno=0x%X", TLIBC_SRC_FILE,
               __LINE__, TLIBCErrGet());
        return -1;
    }
    if (ret == 0 || name[0] == '\0') {
        syslog(LOG_DEBUG, "%s:%d key time_machine_share is not found", TLIBC_SRC_FILE, __LINE__);
        return 0;
    }
    // A name longer than the caller's buffer is cut to fit, and the result is still 1.
    snprintf(szBuf, static_cast<size_t>(cbBuf), "%s", name);
    return 1;
}

int TERVAFPTimeMachineSet(const char *szOldName, const char *szNewName)
{
    if (szNewName == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        syslog(LOG_ERR, "%s:%d bad parameters", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    // Must start out empty: the getter leaves it alone when no share is set, and the comparison
    // below then runs against "".
    char current[kNameSize] = "";
    if (TERVAFPTimeMachineGet(current, sizeof(current)) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to get time machine share, errno=0x[%X]", TLIBC_SRC_FILE, __LINE__,
               TLIBCErrGet());
        return -1;
    }
    // A null old name skips the comparison and sets the new name whatever is stored now. A
    // mismatch is no error, and nothing is written or restarted.
    if (szOldName != nullptr && TLIBCUnicodeUTF8StrCaseCmp(szOldName, current) != 0) return 0;
    if (TLIBCINFOSetKeyValue("time_machine_share", szNewName) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to TLIBCINFOSetKeyValue 'time_machine_share', errno=0x%X", TLIBC_SRC_FILE,
               __LINE__, TLIBCErrGet());
        return -1;
    }
    if (TLIBCINFOSetKeyValue("time_machine_share_map", szNewName) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to TLIBCINFOSetKeyValue 'time_machine_share_map', errno=0x%X", TLIBC_SRC_FILE,
               __LINE__, TLIBCErrGet());
        return -1;
    }
    // A failed restart gives -1 although both keys are already stored.
    return RestartAvahi();
}

int TERVAFPTimeMachineDel(const char *szName)
{
    if (szName == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        syslog(LOG_ERR, "%s:%d bad parameters", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    char current[kNameSize] = "";
    const int ret = TERVAFPTimeMachineGet(current, sizeof(current));
    if (ret < 0) {
        syslog(LOG_ERR, "%s:%d Failed to get time machine share, errno=0x[%X]", TLIBC_SRC_FILE, __LINE__,
               TLIBCErrGet());
        return -1;
    }
    // The test for 0 comes first, so an empty szName does not count as a match when no share is
    // set, and the announcer is not restarted for nothing.
    if (ret == 0 || TLIBCUnicodeUTF8StrCaseCmp(szName, current) != 0) return 0;
    if (TLIBCINFOSetKeyValue("time_machine_share", "") != 0) {
        syslog(LOG_ERR, "%s:%d Failed to TLIBCINFOSetKeyValue 'time_machine_share', errno=0x%X", TLIBC_SRC_FILE,
               __LINE__, TLIBCErrGet());
        return -1;
    }
    return RestartAvahi();
}
