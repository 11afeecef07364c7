// Loading the high-availability library on demand and looking its functions up, counted by reference.
#include <dlfcn.h>
#include <sys/stat.h>
#include <syslog.h>

#include "terv_ha.h"
#include "tlibc_check.h"
#include "tlibc_file_key_value.h"
#include "tlibc_fixed_path.h"
#include "tlibc_platform_file.h"
#include "tlibc_tmp_names.h"

// Opens the library on the first request and unloads it when the last reference is given back; the
// handle and the count are shared by the whole process. A successful init or lookup takes one
// reference, which the caller returns with a close. Loading happens only while high availability
// is reported as running, and -2 sets that case apart from a real failure.
void *gHADLHandle = nullptr;
int gHADLHandleRef = 0;

namespace {

constexpr const char kHALibrary[] = "/usr/terv/tervha/lib/libtervha.so";
constexpr const char kHARunning[] = TLIBC_TMP_HA_RUNNING;
constexpr const char kHANotRunning[] = TLIBC_TMP_HA_NOT_RUNNING;

void FixNegativeRef(int line)
{
    if (gHADLHandleRef < 0) {
        syslog(LOG_ERR, "%s:%d gHADLHandleRef < 0.", TLIBC_SRC_FILE, line);
        gHADLHandleRef = 0;
    }
}

}  // namespace

int TERVHAIsRunning()
{
    // The running marker outranks the other one, which would otherwise go on answering 0 once it
    // had been written.
    if (tlibc::PlatformFileExists(kHARunning)) return 1;
    // Only root's own marker counts: not through a link, not another user's.
    if (tlibc::IsOwnFile(kHANotRunning)) return 0;
    if (TLIBCFileCheckKeyValue(TLIBC_INFO_DEFAULTS_FILE, "support_ha", "yes", 0) == 1 &&
        TLIBCFileCheckKeyValue(TLIBC_INFO_FILE, "runha", "yes", 0) == 1)
        return 1;
    // Later calls answer from the marker instead of reading both files.
    tlibc::MakeOwnFile(kHANotRunning, 0644);
    return 0;
}

int TERVHADlInit()
{
    FixNegativeRef(__LINE__);
    // With the library already open only the count grows; the running state is not asked again.
    if (gHADLHandle != nullptr) {
        ++gHADLHandleRef;
        return 0;
    }
    if (!TERVHAIsRunning()) return -2;
    gHADLHandle = dlopen(kHALibrary, RTLD_LAZY);
    if (gHADLHandle == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to dlopen.\n", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    // A null from dlsym is not an error in itself, so any older message is cleared first and a
    // message found afterwards belongs to this lookup.
    dlerror();
    auto init = reinterpret_cast<int (*)()>(dlsym(gHADLHandle, "HAEnvPathInit"));
    if (const char *err = dlerror(); err != nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to dlsym: %s\n", TLIBC_SRC_FILE, __LINE__, err);
        return -1;
    }
    if (init == nullptr) {
        syslog(LOG_ERR, "%s:%d null function pointer.\n", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    if (init() == -1) {
        syslog(LOG_ERR, "%s:%d Failed to HAEnvPathInit.\n", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    ++gHADLHandleRef;
    return 0;
}

int TERVHADlGetFP(const char *szSymbol, void **ppFunc)
{
    int ret = -1;
    if (szSymbol == nullptr || ppFunc == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
    } else {
        ret = TERVHADlInit();
        if (ret == 0) {
            // A symbol that is not found still returns 0, with a null *ppFunc and the reference
            // held, so the caller has to test the pointer and close in both cases.
            dlerror();
            *ppFunc = dlsym(gHADLHandle, szSymbol);
            dlerror();
            return 0;
        }
        if (ret == -2) return -2;
    }
    syslog(LOG_ERR, "%s:%d Failed to TERVHADlGetFP: %s.\n", TLIBC_SRC_FILE, __LINE__,
           szSymbol != nullptr ? szSymbol : "(null)");
    return ret;
}

void TERVHADlClose()
{
    FixNegativeRef(__LINE__);
    if (gHADLHandleRef > 0) {
        --gHADLHandleRef;
    } else if (gHADLHandle != nullptr) {
        syslog(LOG_ERR, "%s:%d gHADLHandleRef == 0 but gHADLHandle exists.", TLIBC_SRC_FILE, __LINE__);
    }
    // Function pointers taken from the library are dead once the count gets here, so a caller
    // closes only after its call has returned.
    if (gHADLHandleRef == 0) {
        if (gHADLHandle != nullptr) dlclose(gHADLHandle);
        gHADLHandle = nullptr;
    }
}
