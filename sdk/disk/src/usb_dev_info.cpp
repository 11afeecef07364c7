// A USB device's details, from the kernel's USB device list.
#include <errno.h>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "terv_usb.h"
#include "tlibc_err.h"
#include "tlibc_file_key_value.h"
#include "tlibc_platform_file.h"
#include "tlibc_raii.h"
#include "tlibc_str.h"
#include "usb_tab.h"

namespace {

// Fills in a device's details in two steps: the hot-plug table turns its name into a bus and
// device number, and the kernel's USB device list is then read until the device with those numbers
// turns up. Lines are gathered into one scan, which is judged at an interface line, since that
// follows the device's other lines. The scan is then copied to the caller's structure, where names
// from the USB id map replace the device's own if the map has them.
constexpr size_t kTextMax = 127;

std::string Trim(const std::string &text)
{
    const char *kBlanks = " \t\r\n";
    size_t begin = text.find_first_not_of(kBlanks);
    if (begin == std::string::npos) return "";
    return text.substr(begin, text.find_last_not_of(kBlanks) - begin + 1);
}

// The token after each key.
std::map<std::string, std::string> Values(const std::vector<std::string> &tokens)
{
    std::map<std::string, std::string> values;
    // Each neighbouring pair is entered, so values become keys too, which does no harm: "T:
    // Bus=01 Lev=00" gives T: to Bus, Bus to 01, 01 to Lev and Lev to 00. The first entry of a
    // repeated key stays, because emplace does not overwrite.
    for (size_t i = 0; i + 1 < tokens.size(); ++i) values.emplace(tokens[i], tokens[i + 1]);
    return values;
}

int Number(const std::map<std::string, std::string> &values, const char *key, int base)
{
    auto it = values.find(key);
    // A missing key reads as 0, the same as a real zero; where the difference matters the caller
    // must ask count(). Parsing stops at the first character that is no digit, so a speed of "1.5"
    // gives 1.
    return it == values.end() ? 0 : static_cast<int>(strtol(it->second.c_str(), nullptr, base));
}

std::string Text(const std::map<std::string, std::string> &values, const char *key)
{
    auto it = values.find(key);
    // Cut to 127 characters so that the text and its terminator fit the 128-byte fields.
    return it == values.end() ? "" : it->second.substr(0, kTextMax);
}

// What the device list tells of one device, gathered line by line.
struct Scan {
    int bus = 0, level = 0, port = 0, devNum = 0, speed = 0;
    int vendorId = 0, productId = 0, ifCount = 0, devClass = 0, subClass = 0;
    bool deviceSeen = false, vendorSeen = false, productSeen = false;
    std::string product, manufacturer, serial, driver;
};

// The array is taken by reference so that sizeof gives its 128 bytes and not the size of a
// pointer.
void Copy(char (&field)[128], const std::string &text)
{
    snprintf(field, sizeof(field), "%s", text.c_str());
}

// The line parsed into the scan; false when it does not split.
bool ParseLine(const std::string &line, Scan *pScan)
{
    if (line.compare(0, 2, "T:") == 0) {
        auto values = Values(tlibc::SplitNonEmpty(line, " \t\n()="));
        if (values.empty()) return false;
        pScan->bus = Number(values, "Bus", 10);
        pScan->level = Number(values, "Lev", 10);
        pScan->port = Number(values, "Port", 10);
        pScan->devNum = Number(values, "Dev#", 10);
        pScan->speed = Number(values, "Spd", 10);
        pScan->deviceSeen = true;
    } else if (line.compare(0, 2, "P:") == 0) {
        auto values = Values(tlibc::SplitNonEmpty(line, " \t\n()="));
        if (values.empty()) return false;
        pScan->vendorId = Number(values, "Vendor", 16);
        pScan->productId = Number(values, "ProdID", 16);
        pScan->vendorSeen = values.count("Vendor") != 0;
        pScan->productSeen = values.count("ProdID") != 0;
    } else if (line[0] == 'C') {
        if (line.size() <= 3) return false;
        // Skipping three characters drops the "*" that marks the active configuration, as in "C:*
        // #Ifs= 1".
        auto values = Values(tlibc::SplitNonEmpty(Trim(line.substr(3)), " \t\n="));
        if (values.count("#Ifs") != 0) pScan->ifCount = Number(values, "#Ifs", 10);
    } else if (line[0] == 'S') {
        if (line.size() <= 2) return false;
        // Blanks do not split here, so a value such as "USB Disk" stays whole. A key without a
        // value is accepted and stores nothing; a line with no token at all counts as a parse
        // failure.
        auto tokens = tlibc::SplitNonEmpty(Trim(line.substr(2)), "\n=");
        if (tokens.size() < 2) return tokens.size() == 1;
        const std::string key = Trim(tokens[0]);
        const std::string value = Trim(tokens[1]).substr(0, kTextMax);
        if (key == "Product") pScan->product = value;
        else if (key == "Manufacturer") pScan->manufacturer = value;
        else if (key == "SerialNumber") pScan->serial = value;
    } else if (line.compare(0, 2, "I:") == 0) {
        auto values = Values(tlibc::SplitNonEmpty(line, " \t\n()="));
        if (values.empty()) return false;
        // The class comes as "08(stor.)"; the parentheses split it, leaving "08", which is read as
        // hexadecimal.
        pScan->devClass = static_cast<int>(strtol(Text(values, "Cls").substr(0, 2).c_str(), nullptr, 16));
        pScan->subClass = Number(values, "Sub", 16);
        pScan->driver = Text(values, "Driver");
    }
    return true;
}

int KindOf(const char *szName)
{
    if (strncmp(szName, "lp", 2) == 0) return TERV_USB_KIND_PRINTER;
    if (strncmp(szName, "ip", 2) == 0) return TERV_USB_KIND_NET_PRINTER;
    if (strncmp(szName, "sd", 2) == 0 || strncmp(szName, "usb", 3) == 0) return TERV_USB_KIND_DISK;
    return TERV_USB_KIND_OTHER;
}

void Fill(const char *szName, const Scan &scan, USB_DEV_INFO *pInfo)
{
    *pInfo = USB_DEV_INFO{};
    pInfo->kind = KindOf(szName);
    pInfo->bus = scan.bus;
    pInfo->level = scan.level;
    pInfo->devNum = scan.devNum;
    pInfo->speed = scan.speed;
    pInfo->devClass = scan.devClass;
    pInfo->subClass = scan.subClass;
    pInfo->port = scan.port;
    pInfo->vendorId = scan.vendorId;
    pInfo->productId = scan.productId;
    pInfo->ifCount = scan.ifCount;
    Copy(pInfo->driver, scan.driver);
    Copy(pInfo->manufacturer, scan.manufacturer);
    Copy(pInfo->product, scan.product);
    Copy(pInfo->serial, scan.serial);
    // Must follow the copies above: the lookup overwrites just the names it finds, and its result
    // is ignored because the device's own strings are then good enough.
    TERVUSBDevLookup(scan.vendorId, pInfo->manufacturer, sizeof(pInfo->manufacturer), scan.productId,
                     pInfo->product, sizeof(pInfo->product));
    // Vendor and product alone would be the same for two devices of one model, so the id stays
    // empty without a serial number. Ids 0x12 and 0xABC with serial S1 give "0012:0abc:S1".
    if (scan.vendorSeen && scan.productSeen && !scan.serial.empty()) {
        snprintf(pInfo->id, sizeof(pInfo->id), "%04lx:%04lx:%s", static_cast<long>(scan.vendorId),
                 static_cast<long>(scan.productId), scan.serial.c_str());
    }
}

}  // namespace

int TERVUSBIGetNumByName(const char *szName, int *pBus, int *pDevNum)
{
    if (szName == nullptr || pBus == nullptr || pDevNum == nullptr) {
        syslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    char value[256] = "";
    if (tlibc::PlatformFileGetKeyValue(TERV_USB_TAB, szName, value, sizeof(value), 0) <= 0) {
        syslog(LOG_ERR, "%s(%d): fail to get the value for key [%s]", __func__, __LINE__, szName);
        return -1;
    }
    // The value is read from its end: the last part is the bus and the one before it the device
    // number, so "/5/2" gives bus 2, device 5. Cutting at the last slash lets the second search
    // find the one before; "5/2" has none and fails.
    char *last = strrchr(value, '/');
    if (last == nullptr || last == value) {
        syslog(LOG_ERR, "%s(%d): format error, szValue = [%s]", __func__, __LINE__, value);
        return -1;
    }
    *last = '\0';
    char *before = strrchr(value, '/');
    if (before == nullptr) {
        *last = '/';
        syslog(LOG_ERR, "%s(%d): format error, szValue = [%s]", __func__, __LINE__, value);
        return -1;
    }
    *pBus = atoi(last + 1);
    *pDevNum = atoi(before + 1);
    return 0;
}

int TERVUSBDevInfoParse(const char *szName, USB_DEV_INFO *pInfo, int bus, int devNum)
{
    if (szName == nullptr || pInfo == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    tlibc::File fp(fopen(TERV_USB_PROC_DEVICES, "r"));
    if (!fp) {
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return -1;
    }
    Scan scan;
    bool found = false;
    std::string line;
    while (!found && terv_disk::ReadLine(fp.get(), &line)) {
        if (line.empty() || strchr("TPCIS", line[0]) == nullptr) continue;
        if (!ParseLine(line, &scan)) {
            if (!line.empty() && line.back() == '\n') line.pop_back();
            syslog(LOG_ERR, "%s:%d fail to parse the line. [%s]", TLIBC_SRC_FILE, __LINE__, line.c_str());
            continue;
        }
        // Other lines just add to the scan; the numbers are compared at an interface line, by
        // which time the strings are in. The first interface of the matching device ends the loop,
        // so class and driver are those of that interface.
        if (line.compare(0, 2, "I:") != 0) continue;
        // The reset keeps a device that reports no serial number or product string from inheriting
        // those of the one before.
        if (scan.bus == bus && scan.devNum == devNum) found = true;
        else scan = Scan{};
    }
    // A matching device at the end of the list without an interface line.
    if (!found && scan.deviceSeen && scan.bus == bus && scan.devNum == devNum) {
        scan.devClass = 0;
        scan.subClass = 0;
        found = true;
    }
    if (!found) return -1;
    Fill(szName, scan, pInfo);
    return 0;
}

int TERVUSBDevGetInfo(const char *szName, USB_DEV_INFO *pInfo)
{
    if (szName == nullptr || pInfo == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    {
        // Opened just to learn whether a medium is present; the scope closes the descriptor before
        // the tables are read.
        tlibc::Fd fd(open(("/dev/" + std::string(szName)).c_str(), O_RDONLY));
        // An empty card slot has no medium; other failures do not matter here.
        if (fd.get() < 0 && errno == ENOMEDIUM) return -1;
    }
    int bus = 0;
    int devNum = 0;
    if (TERVUSBIGetNumByName(szName, &bus, &devNum) != 0) {
        syslog(LOG_ERR, "%s: get devnum & busnum for [%s]", __func__, szName);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    return TERVUSBDevInfoParse(szName, pInfo, bus, devNum);
}
