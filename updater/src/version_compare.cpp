// Whether the update's version may replace the installed system's.
#include <syslog.h>

#include <cstdio>

#include "extra_message.h"
#include "tlibc_err.h"
#include "updt_report.h"
#include "updt_result.h"
#include "updt_version.h"

// Decides whether an update may be installed over a system by checking major versions, then the
// minimum installed version, then build numbers. The first check that fails sets *pErr and ends
// the comparison, so the order decides which reason is reported. Null arguments return -1 without
// touching *pErr. Success returns 0 and adds a line to the update log.
int UPDTCompareVersion(const UPDT_VERSION_INFO *pSys, const UPDT_PATCH_VERSION_INFO *pPatch, int blSkipFloors,
                       int blAllowEqual, int *pErr)
{
    if (pSys == nullptr || pPatch == nullptr || pErr == nullptr) {
        syslog(LOG_ERR, "%s:%d bad parameters", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }

    if (pSys->major <= 1 || pPatch->major <= 1) {
        syslog(LOG_ERR, "%s:%d orgMajorVersion=%d, patch version: %d", TLIBC_SRC_FILE, __LINE__, pSys->major,
               pPatch->major);
        *pErr = UPDT_RESULT_MAJOR_VERSION;
        return -1;
    }

    // The oldest systems must take an intermediate update first.
    if (!blSkipFloors && pSys->version <= 399) {
        syslog(LOG_ERR, "%s:%d orgTXMVersion=%d", TLIBC_SRC_FILE, __LINE__, pSys->version);
        // An installed version of 200 is sent to 2.2, while 201 to 399 are sent to 4.0.
        UPDTExtraMessageSet(pSys->version <= 200 ? "Please upgrade to TXM 2.2 first."
                                                 : "Please upgrade to TXM 4.0 first.");
        *pErr = UPDT_RESULT_MIN_VERSION;
        return -1;
    }

    // Only build numbers count here: with equal builds the update passes only if blAllowEqual is
    // set, whatever the minor versions say.
    bool newer = blAllowEqual ? pPatch->buildnumber >= pSys->buildnumber : pPatch->buildnumber > pSys->buildnumber;
    syslog(LOG_ERR, "%s:%d orgBuildNumber = %d, newBuildNumber=%d", TLIBC_SRC_FILE, __LINE__, pSys->buildnumber,
           pPatch->buildnumber);
    if (!newer) {
        *pErr = UPDT_RESULT_NOT_NEWER;
        return -1;
    }

    char line[160];
    snprintf(line, sizeof line, "Upgrade from version %d.%d.%d.%d to version %d.%d.%d.%d", pSys->major, pSys->minor,
             pSys->buildphase, pSys->buildnumber, pPatch->major, pPatch->minor, pPatch->buildphase,
             pPatch->buildnumber);
    UPDTLogAppend(line);
    return 0;
}
