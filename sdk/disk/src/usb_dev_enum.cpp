// The USB and eSATA devices of the hot-plug tables, chosen by a mask of kinds.
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "terv_usb.h"
#include "tlibc_err.h"
#include "tlibc_fixed_path.h"
#include "tlibc_raii.h"
#include "tlibc_str.h"
#include "usb_tab.h"

namespace {

bool NodeOpens(const std::string &name)
{
    tlibc::Fd fd(open(("/dev/" + name).c_str(), O_RDONLY));
    return fd.get() >= 0;
}

// Whether the mask selects the name; disk names must still have a node.
bool Selected(const std::string &name, int mask, bool sataTab)
{
    const bool sd = tlibc::StartsWith(name, "sd");
    const bool disk = sd || tlibc::StartsWith(name, "usb");
    if (tlibc::StartsWith(name, "ip")) return (mask & TERV_USB_KIND_NET_PRINTER) != 0;
    if (tlibc::StartsWith(name, "lp")) return (mask & TERV_USB_KIND_PRINTER) != 0;
    const bool asUsbDisk = disk && !sataTab && (mask & TERV_USB_KIND_DISK) != 0;
    const bool asSata = sd && sataTab && (mask & TERV_USB_KIND_ESATA) != 0;
    return (asUsbDisk || asSata) && NodeOpens(name);
}

// The tables lie at fixed names in /tmp: a FIFO or link another user put
// there is no table, and is not waited on.
FILE *OpenTab(const char *path)
{
    FILE *fp = tlibc::FopenRegular(path, "r");
    if (fp == nullptr && errno != ENOENT) {
        syslog(LOG_ERR, "%s:%d failed to open %s, errno=%m", TLIBC_SRC_FILE, __LINE__, path);
    }
    return fp;
}

}  // namespace

int TERVUSBDevEnum(int mask, char **rgszNames, int cbBlock, int *pcbNeed)
{
    constexpr int kKinds =
        TERV_USB_KIND_DISK | TERV_USB_KIND_PRINTER | TERV_USB_KIND_NET_PRINTER | TERV_USB_KIND_ESATA;
    if (pcbNeed == nullptr || (mask & kKinds) == 0 || (rgszNames == nullptr && cbBlock > 0) || cbBlock < 0) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    *pcbNeed = 0;
    // With both tables asked for, only the eSATA one is read.
    const bool sataTab = (mask & TERV_USB_KIND_ESATA) != 0;
    tlibc::File fp(OpenTab(sataTab ? TERV_SATA_TAB : TERV_USB_TAB));
    if (!fp) return 0;

    char *const blockEnd = reinterpret_cast<char *>(rgszNames) + cbBlock;
    char *textBottom = blockEnd;
    int count = 0;
    size_t need = 0;
    std::string line;
    std::string name;
    while (terv_disk::ReadLine(fp.get(), &line)) {
        if (!terv_disk::TabLineName(line, &name) || !Selected(name, mask, sataTab)) continue;
        // Each name takes its text, its terminator and one pointer slot.
        need += name.size() + 1 + sizeof(char *);
        *pcbNeed = static_cast<int>(need);
        if (rgszNames != nullptr) {
            if (need > static_cast<size_t>(cbBlock)) {
                TLIBC_ERR_SET(TLIBC_ERR_BUFFER_TOO_SMALL);
                syslog(LOG_ERR, "%s:%d not enough memory", TLIBC_SRC_FILE, __LINE__);
                return -1;
            }
            textBottom -= name.size() + 1;
            memcpy(textBottom, name.c_str(), name.size() + 1);
            rgszNames[count] = textBottom;
        }
        ++count;
    }
    if (ferror(fp.get())) {
        TLIBC_ERR_SET(TLIBC_ERR_READ_FAILED);
        return -1;
    }
    return count;
}

int TERVSataDevEnum()
{
    tlibc::File fp(OpenTab(TERV_SATA_TAB));
    if (!fp) return 0;
    int found = 0;
    std::string line;
    std::string name;
    while (!found && terv_disk::ReadLine(fp.get(), &line)) {
        if (terv_disk::TabLineName(line, &name)) found = 1;
    }
    if (!found && ferror(fp.get())) TLIBC_ERR_SET(TLIBC_ERR_READ_FAILED);
    return found;
}
