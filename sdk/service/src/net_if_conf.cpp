// What an interface's settings files say: its address, DHCP or not, and the host name.
#include <sys/utsname.h>
#include <syslog.h>

#include <cstdio>
#include <cstring>

#include "terv_net.h"
#include "tlibc_check.h"
#include "tlibc_file_key_value.h"
#include "tlibc_file_lock.h"

namespace {

// Reads an interface's address and DHCP choice from its settings files, and the host name from the
// kernel. TERVILnxGetIP first checks that the interface is in the logical listing, then lets
// BlTERVLnxIsDHCP choose between the DHCP client's info file and the ifcfg file. The DHCP test and
// the host name read each need the shared host lock and give up when it is not obtained.
constexpr const char kIfcfgFormat[] = "/etc/sysconfig/network-scripts/ifcfg-%s";

// A name that can stand in a settings file's name.
bool UsableName(const char *name)
{
    // A slash would make the name lead to another folder once it is put into the path.
    return name != nullptr && *name != '\0' && strchr(name, '/') == nullptr;
}

}  // namespace

int TERVILnxGetIP(const char *szName, char *szBuf, int cbBuf)
{
    if (!UsableName(szName) || szBuf == nullptr || cbBuf <= 0) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // An interface missing from the logical listing gives an empty buffer and 0, distinct from the
    // -1 of an address that could not be read.
    if (TERVNetIsDevTypeMatch(szName, TERV_NET_IF_LOGICAL) == 0) {
        memset(szBuf, 0, static_cast<size_t>(cbBuf));
        return 0;
    }
    char path[4096];
    if (BlTERVLnxIsDHCP(szName) == 1) {
        snprintf(path, sizeof path, "/etc/dhcpc/dhcpcd-%s.info", szName);
    } else {
        snprintf(path, sizeof path, kIfcfgFormat, szName);
    }
    if (TLIBCFileGetKeyValue(path, "IPADDR", szBuf, cbBuf, 0) > 0) return 1;
    szBuf[0] = '\0';
    syslog(LOG_ERR, "%s:%d Failed to TLIBCFileGetKeyValue(IPADDR) terverr=[0x%04X]", TLIBC_SRC_FILE, __LINE__,
           TLIBCErrGet());
    return -1;
}

int BlTERVLnxIsDHCP(const char *szName)
{
    if (!UsableName(szName)) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return 0;
    }
    tlibc::NamedLock lock(TLIBC_LOCK_HOST | TLIBC_LOCK_SHARED_NB, 5);
    if (!lock.held()) {
        syslog(LOG_ERR, "%s(%d) TLIBCFileLock failed.", __func__, __LINE__);
        return 0;
    }
    char path[4096];
    snprintf(path, sizeof path, kIfcfgFormat, szName);
    char proto[16] = {};
    if (TLIBCFileGetKeyValue(path, "BOOTPROTO", proto, sizeof proto, 0) <= 0) {
        syslog(LOG_ERR, "%s(%d) Get BOOTPROTO failed.(%X)", __func__, __LINE__, TLIBCErrGet());
        // When no value can be read, static is written back so that a later read finds one. The
        // answer is 0 whether or not the write succeeds.
        if (TLIBCFileSetKeyValue(path, "BOOTPROTO", "static", "%s=%s\n") < 0) {
            syslog(LOG_ERR, "%s(%d) TLIBCFileSetKeyValue(%s, BOOTPROTO, static) failed.(%X)", __func__, __LINE__,
                   path, TLIBCErrGet());
        }
        return 0;
    }
    return strcmp(proto, "dhcp") == 0 ? 1 : 0;
}

// Stores the name up to its first dot: "box1.lan" gives "box1" and returns 1. The caller's buffer
// needs 64 bytes, as up to 63 characters and the terminator are copied. A name that starts with a
// dot gives an empty string and 0.
int TERVNetLnxGetHostname(char *szBuf)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != szBuf)) return -1;
    tlibc::NamedLock lock(TLIBC_LOCK_HOST | TLIBC_LOCK_SHARED_NB, 5);
    if (!lock.held()) {
        TLIBC_ERR_SET(TLIBC_ERR_LOCK_FAILED);
        return -1;
    }
    utsname uts;
    if (uname(&uts) != 0 || strlen(uts.nodename) >= 64) {
        TLIBC_ERR_SET(TLIBC_ERR_SYSTEM_FAILED);
        return -1;
    }
    char name[64];
    snprintf(name, sizeof name, "%s", uts.nodename);
    name[strcspn(name, ".")] = '\0';
    strcpy(szBuf, name);
    return name[0] != '\0' ? 1 : 0;
}
