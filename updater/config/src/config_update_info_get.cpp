// A migration run's record: the build numbers of the version file and the boot event.
#include <syslog.h>

#include <cstdlib>
#include <cstring>

#include "tlibc_err.h"
#include "tlibc_file_key_value.h"
#include "updt_config_update.h"

namespace {

// Turns a version file and an event name into the record that steers a migration run. The
// arguments are checked first, then the event is looked up, then the build is read; the first
// failure is logged and ends the call with -1. The record is filled only after all of that, so a
// failed call leaves the caller's as it was.
constexpr int kValueSize = 64;

struct EventName {
    const char *name;
    int event;
};

constexpr EventName kEvents[] = {
    {"before_service_start", UPDT_CONFIG_BEFORE_SERVICE_START},
    {"before_network_start", UPDT_CONFIG_BEFORE_NETWORK_START},
    {"before_space_assemble", UPDT_CONFIG_BEFORE_SPACE_ASSEMBLE},
    {"before_zizad_start", UPDT_CONFIG_BEFORE_ZIZAD_START},
    {"all", UPDT_CONFIG_ALL},
};

// The leading digits count (after blanks and a sign); what follows them is
// ignored, and text without digits reads as 0.
int ToNumber(const char *text)
{
    return static_cast<int>(strtol(text, nullptr, 10));
}

}  // namespace

int UPDTConfigUpdateInfoGet(const char *szVersionFile, const char *szEvent, UPDT_CONFIG_UPDATE_INFO *pInfo)
{
    if (szVersionFile == nullptr || szEvent == nullptr || pInfo == nullptr) {
        syslog(LOG_ERR, "%s:%d bad parameters", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }

    const EventName *found = nullptr;
    for (const auto &e : kEvents) {
        if (strcmp(szEvent, e.name) == 0) {
            found = &e;
            break;
        }
    }
    if (found == nullptr) {
        syslog(LOG_ERR, "%s:%d bad parameters: %s", TLIBC_SRC_FILE, __LINE__, szEvent);
        return -1;
    }

    char value[kValueSize] = "";
    if (TLIBCFileGetKeyValue(szVersionFile, "buildnumber", value, sizeof value, 0) <= 0) {
        syslog(LOG_ERR, "%s:%d failed to get buildnumber from %s", TLIBC_SRC_FILE, __LINE__, szVersionFile);
        return -1;
    }
    int build = ToNumber(value);
    // Also catches text without digits. A previous build of 0 must not get through: no row's build
    // is below it, so the walk would run every update step of the event.
    if (build == 0) {
        syslog(LOG_ERR, "%s:%d bad original version number: %s, event: %s", TLIBC_SRC_FILE, __LINE__, value,
               szEvent);
        return -1;
    }

    // Unlike the build, this number may be missing without failing the call; -1 keeps "absent"
    // apart from a real "0" in the log and in the key of the migration's record.
    int smallfix = -1;
    char fix[kValueSize] = "";
    if (TLIBCFileGetKeyValue(szVersionFile, "smallfixnumber", fix, sizeof fix, 0) > 0 && fix[0] != '\0') {
        smallfix = ToNumber(fix);
    }

    pInfo->build = build;
    pInfo->smallfix = smallfix;
    pInfo->event = found->event;
    syslog(LOG_ERR, "%s:%d Original info before upgrade, txmversion: %d, smallfixnumber: %d, event: %s",
           TLIBC_SRC_FILE, __LINE__, build, smallfix, szEvent);
    return 0;
}
