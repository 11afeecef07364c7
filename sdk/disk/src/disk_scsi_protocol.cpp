// Whether a disk is a SAS end device, a SATA disk behind a SAS adapter, or neither.
#include <cstdio>
#include <cstring>
#include <string>

#include "terv_smart.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"

int TERVDiskSCSIProtocolGet(const char *szDevPath)
{
    if (szDevPath == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return 0;
    }
    const char *name = strncmp(szDevPath, "/dev/", 5) == 0 ? szDevPath + 5 : szDevPath;
    std::string pattern = std::string("/sys/class/sas_device/end_device-*/device/target*/*/block:") + name;
    tlibc::Glob found(pattern.c_str(), GLOB_ONLYDIR);
    if (found.count() == 0) return 0;

    // The end device's own directory holds its protocols.
    std::string endDevice = found[0];
    size_t cut = endDevice.find("/device/");
    if (cut == std::string::npos) return 0;
    endDevice.resize(cut);
    tlibc::File fp(fopen((endDevice + "/target_port_protocols").c_str(), "r"));
    char line[64] = "";
    if (!fp || fgets(line, sizeof(line), fp.get()) == nullptr) return 0;
    line[strcspn(line, "\n")] = '\0';
    if (strcmp(line, "ssp") == 0) return 2;
    if (strcmp(line, "sata") == 0) return 1;
    return 0;
}
