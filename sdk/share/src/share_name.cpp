// The share name rule, the classes of reserved names, and the flags a share of a name always carries.
#include <strings.h>

#include <cstring>
#include <initializer_list>

#include "terv_ebox.h"
#include "terv_service_folder.h"
#include "terv_share_record.h"
#include "tlibc_conf.h"
#include "tlibc_err.h"
#include "tlibc_str.h"
#include "tlibc_unicode.h"

namespace {

// A capability of the machine, read once per process.
class Capability {
public:
    explicit Capability(const char *key) : key_(key) {}
    // The value starts at -1, so the first call reads the configuration and later ones return the
    // kept answer; a setting changed meanwhile is not seen by a running process.
    bool Get()
    {
        if (value_ < 0) value_ = TLIBCConfDefaultKeyIsYes(key_);
        return value_ == 1;
    }

private:
    const char *key_;
    int value_ = -1;
};

Capability gSupportWeb("supportweb");
Capability gSupportMediaService("supportmediaservice");
Capability gSupportITunes("supportitunes");
Capability gSupportPhoto("supportphoto");
Capability gNetBackup("netbkp");
Capability gSupportSurveillance("supportsurveillance");

bool IsOneOf(const char *name, std::initializer_list<const char *> names)
{
    for (const char *n : names)
        if (strcmp(name, n) == 0) return true;
    return false;
}

}  // namespace

int BlTLIBIsShareName(const char *szName)
{
    if (szName == nullptr || szName[0] == '\0') return 0;
    // The limit of 32 counts characters, not bytes: 32 characters of three bytes each make 96
    // bytes and still pass. A negative count refuses the name.
    const int chars = TLIBCUnicodeUTF8StrCountChar(szName);
    if (chars < 0 || chars > 32) return 0;
    const size_t len = strlen(szName);
    if (szName[0] == ' ' || szName[0] == '-' || szName[len - 1] == ' ') return 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(szName); *p != 0; ++p) {
        const unsigned char c = *p;
        // Bytes from 0x80 up belong to multi-byte characters and pass, so only ASCII is
        // restricted: "a/b" and "a@b" are refused, while "." and ".." pass here and are caught by
        // ShareNameClassGet.
        if (c >= 0x80) continue;
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' ||
                        c == '.' || c == '-' || c == '_';
        if (!ok) return 0;
    }
    return 1;
}

// The first match wins, so the order matters: with a disk maximum of 0, "usbshare1" is still
// SHARE_CLASS_USB, but "home" is SHARE_CLASS_EXTERNAL. An ordinary name gives 0, null gives -1.
int ShareNameClassGet(const char *szName)
{
    if (szName == nullptr) return -1;
    if (tlibc::StartsWith(szName, "satashare") || strcmp(szName, "satabackup") == 0) return SHARE_CLASS_SATA;
    if (tlibc::StartsWith(szName, "usbshare") || strcmp(szName, "usbbackup") == 0) return SHARE_CLASS_USB;
    if (TLIBCConfMaxDisksGet() == 0) return SHARE_CLASS_EXTERNAL;
    if (IsOneOf(szName, {"home", "homes", "printers", "global"})) return SHARE_CLASS_RESERVED;
    const size_t len = strlen(szName);
    // An "@" reserves the name unless it both starts and ends with one: "a@b" and "@tmp" are
    // reserved, "@x@" is not. Testing strchr first also keeps len - 1 in range for an empty name.
    if (strchr(szName, '@') != nullptr && !(szName[0] == '@' && szName[len - 1] == '@')) return SHARE_CLASS_RESERVED;
    if (IsOneOf(szName, {"lost+found", ".", ".."})) return SHARE_CLASS_RESERVED;
    // A service name is special only where the machine has the capability; elsewhere it falls
    // through to 0.
    if (strcmp(szName, "web") == 0 && gSupportWeb.Get()) return SHARE_CLASS_SERVICE;
    if (strcmp(szName, "music") == 0 && (gSupportMediaService.Get() || gSupportITunes.Get()))
        return SHARE_CLASS_SERVICE;
    if (strcmp(szName, "video") == 0 && gSupportMediaService.Get()) return SHARE_CLASS_SERVICE;
    if (strcmp(szName, "photo") == 0 && gSupportPhoto.Get()) return SHARE_CLASS_SERVICE;
    if (strcmp(szName, "NetBackup") == 0 && gNetBackup.Get()) return SHARE_CLASS_SERVICE;
    if (strcmp(szName, "surveillance") == 0 && gSupportSurveillance.Get()) return SHARE_CLASS_SERVICE;
    return 0;
}

int TERVShareIsExternalName(const char *szName, int *pClass)
{
    if (szName == nullptr) return 0;
    const int cls = ShareNameClassGet(szName);
    if (pClass != nullptr) *pClass = cls;
    // Null has already returned, so the -1 of ShareNameClassGet, which has both bits of 0x18 set,
    // cannot count as external here.
    return (cls & 0x18) != 0 || TERVEBoxIsSupported() ? 1 : 0;
}

uint32_t TERVShareDefaultFlagsGet(const char *szName)
{
    uint32_t flags = 0;
    // This flag does not depend on the name, so it is set before the null test.
    if (TLIBCConfDefaultKeyIsYes("support_usb_volume")) flags |= SHARE_EDIT_ACL;
    if (szName == nullptr) return flags;
    if (TERVServiceIdGet(szName) > 0) flags |= SHARE_SERVICE;
    for (const char *media : {"photo", "video", "music", "homes"})
        if (strcasecmp(szName, media) == 0) flags |= SHARE_MEDIAINDEX;
    return flags;
}
