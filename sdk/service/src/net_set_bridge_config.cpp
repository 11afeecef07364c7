// The interface files of a bridge and its ports.
#include <syslog.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "terv_net_config.h"
#include "tlibc_err.h"
#include "tlibc_file_key_value.h"
#include "tlibc_file_util.h"
#include "tlibc_proc.h"
#include "tlibc_raii.h"
#include "tlibc_shell_value.h"

namespace {

// Turns a bridge record and an optional address record into edits of one ifcfg file: a table of
// keys to set and a table of keys to remove. Both tables are filled completely first, and the file
// is touched only when every value was accepted and stored. Text copies a fixed-size field up to
// its NUL or, when it has none, to the end of the array.
template <size_t N>
std::string Text(const char (&field)[N])
{
    return std::string(field, strnlen(field, N));
}

}  // namespace

int TERVNetSetBridgeConfig(const TERV_NET_IF_ADDR_CONF *pAddr, const TERV_NET_BRIDGE_CONF *pBridge)
{
    // A slash in the device name would make the path below point outside the scripts folder.
    if (pBridge == nullptr || Text(pBridge->device).find('/') != std::string::npos) {
        syslog(LOG_ERR, "%s:%d Wrong Parameter.", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    tlibc::SzHash set(TLIBCSzHashAlloc(1024));
    tlibc::SzHash remove(TLIBCSzHashAlloc(512));
    if (set.p == nullptr || remove.p == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    // The network scripts source the file: every value is one that the shell
    // and the key/value reader read alike, or nothing is written.
    bool ok = true;
    // Kept apart from ok because the two end in different error codes. A refused value does not
    // stop the others, so each bad key gets its own log line.
    bool readable = true;
    auto put = [&](const char *key, const std::string &value) {
        const std::optional<std::string> text = tlibc::ShellAssignValue(value);
        if (!text) {
            syslog(LOG_ERR, "%s:%d %s holds what the shell would read otherwise.", TLIBC_SRC_FILE, __LINE__, key);
            readable = false;
            return;
        }
        // The call stands before the && so that it still runs after an earlier failure.
        ok = TLIBCSzHashSetValue(&set.p, key, text->c_str()) >= 0 && ok;
    };
    auto drop = [&](const char *key) { ok = TLIBCSzHashSetValue(&remove.p, key, "") >= 0 && ok; };

    const std::string device = Text(pBridge->device);
    // The fixed part takes 37 characters, which leaves 16 for the device name and one for the NUL.
    char path[54];
    snprintf(path, sizeof path, "/etc/sysconfig/network-scripts/ifcfg-%s", device.c_str());
    put("DEVICE", device);
    // Each accepted type sets or removes all of TYPE, PRIMARY and BRIDGE, so nothing stays behind
    // from an earlier role.
    switch (pBridge->bridge_type) {
    case TERV_NET_BRIDGE_NONE:
        drop("TYPE");
        drop("PRIMARY");
        drop("BRIDGE");
        break;
    case TERV_NET_BRIDGE:
    case TERV_NET_BRIDGE_LOCAL_LAN:
        put("TYPE", "bridge");
        put("PRIMARY", Text(pBridge->partner));
        drop("BRIDGE");
        break;
    case TERV_NET_BRIDGE_PORT:
        put("BRIDGE", Text(pBridge->partner));
        drop("TYPE");
        drop("PRIMARY");
        break;
    default:
        syslog(LOG_ERR, "%s:%d Failed to set bridge config with wrong type.", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    if (pBridge->bridge_type == TERV_NET_BRIDGE_LOCAL_LAN) {
        put("LOCAL_LAN", "yes");
    } else {
        drop("LOCAL_LAN");
    }
    // Without an address record the file's ONBOOT, BOOTPROTO, IPADDR and NETMASK stay as they are.
    if (pAddr != nullptr) {
        put("ONBOOT", pAddr->onboot != 0 ? "yes" : "no");
        if (pAddr->use_static != 0) {
            put("IPADDR", Text(pAddr->ipaddr));
            put("NETMASK", Text(pAddr->netmask));
            put("BOOTPROTO", "static");
        } else {
            put("BOOTPROTO", "dhcp");
            drop("IPADDR");
            drop("NETMASK");
        }
    }
    if (!readable) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    if (!ok) {
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    // Copies the old file aside before the edit; a failed copy does not stop it.
    if (TLIBCFileIsRegular(path) == 1) {
        std::string saved = std::string(path) + ".saved";
        TLIBCProcExec("/bin/cp", "-f", path, saved.c_str(), nullptr);
    }
    return TLIBCFileSetKeys(path, set.p, remove.p, "%s=%s\n") < 0 ? -1 : 0;
}
