// Version records of an installed system and of an update, their readers and
// the comparison that decides whether the update may be installed.
#pragma once

#include <cstdint>

enum : int {
    UPDT_UNIQUE_SIZE = 33,  // the model identifier: 32 characters and the NUL
};

// The version of an installed system, read from its "/etc.defaults/VERSION"
// and the "unique" of its "/etc.defaults/tervinfo.conf". Valid when
// buildnumber is not 0 and version is at least 100.
typedef struct {
    char unique[UPDT_UNIQUE_SIZE];  // model identifier
    int major;                      // "majorversion"
    int minor;                      // "minorversion"
    int version;                    // major * 100 + minor % 100
    int buildnumber;                // "buildnumber"
    int buildphase;                 // "buildphase"
} UPDT_VERSION_INFO;

// The version of an update, read from the "VERSION" file of its directory.
// The fields are not in the order of UPDT_VERSION_INFO. Sizes are in KB.
typedef struct {
    char unique[UPDT_UNIQUE_SIZE];  // the model the update is for
    int major;
    int minor;
    int buildphase;
    int buildnumber;
    int version;                 // major * 100 + minor % 100
    int64_t extractsize;         // the unpacked system archive
    int64_t packageextractsize;  // the unpacked packages
    int64_t indexdbextractsize;  // the unpacked index database
} UPDT_PATCH_VERSION_INFO;

// The system under szRoot ("/" for the running one, "/tmpRoot" for the
// disk's). 0, or -1 with *pErr set to 8 (no model identifier) or 6 (no valid
// version). The record is filled even when it is then found invalid.
int UPDTGetSysVersion(const char *szRoot, UPDT_VERSION_INFO *pInfo, int *pErr);

// The update in szDir. 0, or -1 with *pErr set to 7 (no usable "VERSION")
// or 9 (no model identifier).
int UPDTGetPatchVersion(const char *szDir, UPDT_PATCH_VERSION_INFO *pInfo, int *pErr);

// 0 when the update may replace the system, or -1 with *pErr set to 13 (a
// major version below 2), 20 (the system is too old to update from; the
// message file says which version to install first) or 10 (the build is not
// newer). blSkipFloors leaves out the test for 20; blAllowEqual accepts an
// equal build. Success appends "Upgrade from version ..." to the updater's
// log.
int UPDTCompareVersion(const UPDT_VERSION_INFO *pSys, const UPDT_PATCH_VERSION_INFO *pPatch, int blSkipFloors,
                       int blAllowEqual, int *pErr);
