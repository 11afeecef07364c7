// Vendor and product names of USB ids, from the system's USB id map.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "terv_usb.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"
#include "usb_tab.h"

namespace {

// Looks up a vendor and product in the USB id map, reading it forward once: vendor lines begin
// with four hexadecimal digits, and their products follow on lines indented by a tab. An output is
// written only when its entry is found, so the caller's text stays as a fallback. A known vendor
// with an unknown product still succeeds.
constexpr long kRootHubVendor = 0x1D6B;

void Store(const std::string &rest, char *szOut, int cbOut)
{
    const char *kBlanks = " \t\r\n";
    size_t begin = rest.find_first_not_of(kBlanks);
    std::string text = begin == std::string::npos ? "" : rest.substr(begin, rest.find_last_not_of(kBlanks) - begin + 1);
    if (cbOut <= 0) return;
    snprintf(szOut, static_cast<size_t>(cbOut), "%s", text.c_str());
}

}  // namespace

int TERVUSBDevLookup(long vendorId, char *szManufacturer, int cbManufacturer, long productId, char *szProduct,
                     int cbProduct)
{
    if (szManufacturer == nullptr || szProduct == nullptr || cbManufacturer < 0 || cbProduct < 0) return -1;
    // The root hubs keep the names the kernel gives them.
    if (vendorId == kRootHubVendor) return 0;
    tlibc::File fp(fopen(TERV_USB_ID_MAP, "r"));
    if (!fp) {
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return -1;
    }
    char vendor[32];
    char product[32];
    snprintf(vendor, sizeof(vendor), "%04lx", vendorId);
    snprintf(product, sizeof(product), "\t%04lx", productId);
    std::string line;
    bool found = false;
    while (!found && terv_disk::ReadLine(fp.get(), &line)) {
        // Product lines begin with a tab and cannot match here, even when a product has the same
        // digits as the vendor.
        if (line.size() >= 4 && strncasecmp(line.c_str(), vendor, 4) == 0) found = true;
    }
    if (!found) return -1;
    Store(line.substr(4), szManufacturer, cbManufacturer);
    while (terv_disk::ReadLine(fp.get(), &line)) {
        // The next line without a tab ends this vendor's products; reading on could take the same
        // product id from another vendor.
        if (line.empty() || line[0] != '\t') break;
        if (line.size() >= 5 && strncasecmp(line.c_str(), product, 5) == 0) {
            Store(line.substr(5), szProduct, cbProduct);
            break;
        }
    }
    return 0;
}
