// The updater command: its options, the settings they set, and the choice of mode.
#include <getopt.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "tlibc_err.h"
#include "updt_main.h"
#include "updt_modes.h"
#include "updt_report.h"
#include "updt_settings.h"

namespace {

// With the NUL, an event name may have at most 63 characters and a version file path at most 127.
constexpr size_t kEventSize = 64;
constexpr size_t kVersionFileSize = 128;

constexpr const char kUsage[] =
    "TXM firmware updater\n"
    "updater [-h] [[-g][-v vol][-x]] [[-c before_network_start|before_service_start][-p version file]] [-d vol]\n"
    " -g: for group update\n"
    " -c: Do configuration upgrade\n"
    " -p: version file path for '-c' option \n"
    " -v: specify an avaible volume for upgrade task.\n"
    " -x: decompress hda1.tgz to TervUpgrade.tar, default to mv hda1.tgz to TervUpgrade.tar.gz\n"
    " -d: specify an upd@ter path and check version of system on disk.\n";

void LogInvalidOption(int opt)
{
    syslog(LOG_ERR, "%s:%d updater: invalid option [%c]", TLIBC_SRC_FILE, __LINE__, opt);
}

// A value that does not fit its setting is refused: cut short it would name
// another volume, directory or file.
bool CopyValue(char *dst, size_t size, const char *value)
{
    size_t len = strlen(value);
    // The NUL needs a place too: a value of 63 characters fits a 64-byte setting, one of 64 is
    // refused and the setting stays as it was.
    if (len >= size) return false;
    memcpy(dst, value, len + 1);
    return true;
}

}  // namespace

// Reads all options before choosing a mode, so their order matters only where two set the same
// value. Returns -1 for a bad option, 0 after the help text, else the result of the chosen mode.
int UPDTMain(int argc, char **argv)
{
    syslog(LOG_ERR, "%s:%d Start of the updater...", TLIBC_SRC_FILE, __LINE__);
    UPDTProgressSet('A', 0);
    UPDTLogTruncate();
    UPDTLogAppend("Start of the update...");

    // The default goes in before the options are read, so that -v, -r or -d can replace it. All
    // three write this one setting, and the last one given wins.
    snprintf(gVolumePath, sizeof gVolumePath, "%s", "/volume1");
    char event[kEventSize] = "";
    char versionFile[kVersionFileSize] = "";
    bool configMode = false, diskCheck = false, replaceLines = false, decompress = false;

    int opt;
    // A colon marks an option with a value, which getopt leaves in optarg.
    while ((opt = getopt(argc, argv, "hgxv:r:c:p:d:")) != -1) {
        bool fits = true;
        switch (opt) {
        case 'h':
            fputs(kUsage, stdout);
            return 0;
        case 'g':
            gGroupUpdate = 1;
            break;
        case 'x':
            decompress = true;
            break;
        case 'v':
            fits = CopyValue(gVolumePath, sizeof gVolumePath, optarg);
            break;
        case 'r':
            replaceLines = true;
            fits = CopyValue(gVolumePath, sizeof gVolumePath, optarg);
            break;
        case 'c':
            configMode = true;
            fits = CopyValue(event, sizeof event, optarg);
            break;
        case 'p':
            fits = CopyValue(versionFile, sizeof versionFile, optarg);
            break;
        case 'd':
            diskCheck = true;
            fits = CopyValue(gVolumePath, sizeof gVolumePath, optarg);
            break;
        // getopt returns '?' for an unknown option and for a missing value; both end the run like
        // a value that is too long.
        default:
            fits = false;
            break;
        }
        if (!fits) {
            LogInvalidOption(opt);
            return -1;
        }
    }

    gNetworkInstall = access("/initrd", F_OK) != 0 ? 1 : 0;

    // -d goes before -c when both are given, and the full update runs only without either.
    if (diskCheck) return UPDTDiskCheck();
    // An empty path is passed on as null, as if -p had not been given.
    if (configMode) return UPDTConfigUpdateMode(event, versionFile[0] != '\0' ? versionFile : nullptr);
    return UPDTFullUpdate(argv[0], replaceLines ? 1 : 0, decompress ? 1 : 0);
}
