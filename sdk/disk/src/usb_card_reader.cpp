// Whether a USB disk is a card reader, from the hot-plug tables.
#include <errno.h>
#include <limits.h>
#include <sys/stat.h>
#include <syslog.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "terv_usb.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"
#include "usb_tab.h"
#include "tlibc_platform_file.h"

int TERVUSBIsCardReader(const char *szDisk)
{
    if (szDisk == nullptr) return 0;
    const std::string device = std::string("/sys/block/") + szDisk + "/device";
    const std::string attr = device + "/terv_cardreader";
    struct stat st{};
    if (stat(attr.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        tlibc::File fp(fopen(attr.c_str(), "r"));
        if (!fp) {
            syslog(LOG_ERR, "%s:%d Failed to open %s: %s", TLIBC_SRC_FILE, __LINE__, attr.c_str(), strerror(errno));
            return 0;
        }
        return fgetc(fp.get()) == '1' ? 1 : 0;
    }
    // Without the attribute the hot-plug handling names the reader's
    // device path, "/sys" left off.
    char real[PATH_MAX];
    if (realpath(device.c_str(), real) == nullptr || strlen(real) < 4) return 0;
    tlibc::File fp(tlibc::FopenPlatformFile(TERV_CARD_READER_FILE));
    if (!fp) return 0;
    std::string line;
    if (!terv_disk::ReadLine(fp.get(), &line) || line.empty()) return 0;
    line.pop_back();
    return line == real + 4 ? 1 : 0;
}
