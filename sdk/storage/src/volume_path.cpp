// Parsing volume roots out of paths, and the volume numbers they carry.
#include <syslog.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "terv_volume_path.h"
#include "tlibc_check.h"

namespace {

// Reads a path left to right the way sscanf reads it against a pattern of
// literals and %d conversions; any mismatch sticks.
class PathScan {
public:
    explicit PathScan(const char *path) : p_(path) {}

    PathScan &Lit(std::string_view text)
    {
        if (ok_ && strncmp(p_, text.data(), text.size()) == 0) {
            p_ += text.size();
        } else {
            ok_ = false;
        }
        return *this;
    }

    // As %d: blanks, a sign and at least one digit. A number that does not
    // fit an int is no match rather than a wrapped volume number.
    PathScan &Num(int &value)
    {
        if (!ok_) return *this;
        const char *q = p_;
        while (isspace(static_cast<unsigned char>(*q))) ++q;
        bool negative = false;
        if (*q == '+' || *q == '-') negative = *q++ == '-';
        if (!isdigit(static_cast<unsigned char>(*q))) {
            ok_ = false;
            return *this;
        }
        long long v = 0;
        for (; isdigit(static_cast<unsigned char>(*q)); ++q) {
            v = v * 10 + (*q - '0');
            if (v > static_cast<long long>(INT_MAX) + 1) {
                ok_ = false;
                return *this;
            }
        }
        if (negative) v = -v;
        if (v > INT_MAX) {
            ok_ = false;
            return *this;
        }
        value = static_cast<int>(v);
        p_ = q;
        return *this;
    }

    // The next component (up to "/" or the end) must be exactly `name`.
    PathScan &Component(std::string_view name)
    {
        if (!ok_) return *this;
        size_t len = strcspn(p_, "/");
        if (std::string_view(p_, len) != name) {
            ok_ = false;
        } else {
            p_ += len;
        }
        return *this;
    }

    bool ok() const { return ok_; }

private:
    const char *p_;
    bool ok_ = true;
};

// A run of decimal digits that fits an int; `end` gets the first character
// after it. An empty run reads as 0.
bool DigitRun(const char *text, int &value, const char *&end)
{
    long long v = 0;
    const char *q = text;
    for (; isdigit(static_cast<unsigned char>(*q)); ++q) {
        v = v * 10 + (*q - '0');
        if (v > INT_MAX) return false;
    }
    value = static_cast<int>(v);
    end = q;
    return true;
}

// The digit rule of /volume and /volumeX: digits up to the end or a "/".
bool RootNumber(const char *text, int &value)
{
    const char *end = nullptr;
    return DigitRun(text, value, end) && (*end == '\0' || *end == '/');
}

}  // namespace

int TERVVolumePathParse(const char *szPath, VOLUME_PATH_INFO *pInfo)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != szPath) || !TLIBC_ARG_CHECK(((void *)0) != pInfo)) return -1;

    char *root = pInfo->root;
    const size_t size = sizeof(pInfo->root);
    int n = 0, a = 0, b = 0;
    int type = 0;

    if (PathScan(szPath).Lit("/volume").Num(n).ok()) {
        snprintf(root, size, "%s%d", "/volume", n);
        type = VOL_TYPE_INTERNAL;
    } else if (PathScan(szPath).Lit("/volumeX").Num(n).ok()) {
        snprintf(root, size, "%s%d", "/volumeX", n);
        type = VOL_TYPE_VOLUMEX;
    } else if (PathScan(szPath).Lit("/volumeUSB").Num(n).Lit("/usbshare").Num(a).Lit("-").Num(b).ok()) {
        snprintf(root, size, "%s%d/%s%d-%d", "/volumeUSB", n, "usbshare", a, b);
        type = VOL_TYPE_USB;
    } else if (PathScan(szPath).Lit("/volumeUSB").Num(n).Lit("/").Component("usbshare").ok()) {
        snprintf(root, size, "%s%d/%s", "/volumeUSB", n, "usbshare");
        type = VOL_TYPE_USB;
    } else if (PathScan(szPath).Lit("/volumeSATA").Num(n).Lit("/satashare").Num(a).Lit("-").Num(b).ok()) {
        snprintf(root, size, "%s%d/%s%d-%d", "/volumeSATA", n, "satashare", a, b);
        type = VOL_TYPE_SATA;
    } else if (PathScan(szPath).Lit("/volumeSATA").Num(n).Lit("/").Component("satashare").ok()) {
        snprintf(root, size, "%s%d/%s", "/volumeSATA", n, "satashare");
        type = VOL_TYPE_SATA;
    } else if (PathScan(szPath).Lit("/volumeSATA/satashare").Num(a).Lit("-").Num(b).ok()) {
        snprintf(root, size, "%s/%s%d-%d", "/volumeSATA", "satashare", a, b);
        type = VOL_TYPE_SATA;
    } else if (PathScan(szPath).Lit("/volumeSATA/satashare").ok()) {
        snprintf(root, size, "%s/%s", "/volumeSATA", "satashare");
        type = VOL_TYPE_SATA;
    } else {
        return -1;
    }
    pInfo->type = type;
    return 0;
}

int TERVVolumePathNumGet(const char *szPath, VOLUME_NUM_INFO *pInfo)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != szPath) || !TLIBC_ARG_CHECK(((void *)0) != pInfo)) return -1;

    const char *end = nullptr;
    int num = 0;
    int type = 0;
    bool ok = false;
    if (strncmp(szPath, "/volumeX", 8) == 0) {
        type = VOL_TYPE_VOLUMEX;
        ok = RootNumber(szPath + 8, num);
    } else if (strncmp(szPath, "/volumeUSB", 10) == 0) {
        type = VOL_TYPE_USB;
        ok = DigitRun(szPath + 10, num, end);
    } else if (strncmp(szPath, "/volumeSATA", 11) == 0) {
        type = VOL_TYPE_SATA;
        ok = DigitRun(szPath + 11, num, end);
    } else if (strncmp(szPath, "/volume", 7) == 0) {
        type = VOL_TYPE_INTERNAL;
        ok = RootNumber(szPath + 7, num);
    }
    if (!ok) {
        syslog(LOG_DEBUG, "%s:%d NOT supported volume path: %s", TLIBC_SRC_FILE, __LINE__, szPath);
        return 0;
    }
    pInfo->num = num;
    pInfo->type = type;
    return 1;
}
