// Migration steps of outside-service accounts: stored passwords re-encoded, SMS providers, DDNS sections.
#include <syslog.h>

#include <cstring>
#include <memory>
#include <vector>

#include "step_support.h"
#include "tlibc_base64.h"
#include "tlibc_file_key_value.h"
#include "tlibc_file_section.h"
#include "tlibc_file_section_edit.h"
#include "tlibc_raii.h"
#include "terv_ddns.h"
#include "tlibc_str_crypt.h"
#include "updt_account_steps.h"

using tlibc::SzHash;

namespace {

const char kInfo[] = TLIBC_INFO_FILE;
const char kSmsConf[] = "/usr/terv/etc/tervsms.conf";
const char kDdnsConf[] = "/etc/ddns.conf";

// DNSPod's international site and its China site.
const char kDnsPodIntl[] = "DNSPod.com";
const char kDnsPodChina[] = "DNSPod.cn";

// The old stored form (Base64 of the scrambled text with its terminator)
// into the current one (Base64 of the scrambled text alone). 0, or -1
// (logged) with nothing written to szOut worth keeping.
int Reencode(const char *szStored, char *szPlain, size_t cbPlain, char *szOut, size_t cbOut)
{
    const size_t len = strlen(szStored);
    std::vector<char> decoded(len + 1, '\0');
    size_t cbDecoded = len;
    if (TERVEncodingBase64Decode(szStored, len, decoded.data(), &cbDecoded) != 1) {
        syslog(LOG_ERR, "%s:%d TERVEncodingBase64Decode failed", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    // Without its tables the scrambler yields nothing: keep the stored value.
    if (TERVStrCrypt(decoded.data(), szPlain, cbPlain) != 0) {
        syslog(LOG_ERR, "%s:%d TERVStrCrypt failed", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    if (TLIBCryptSzEncrypt(szPlain, szOut, cbOut) == nullptr) {
        syslog(LOG_ERR, "%s:%d TLIBCryptSzEncrypt failed", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    return 0;
}

// After a read of a stored password that found none: 0 when the file,
// section or key is missing, -1 (logged with the error state) when the file
// is there and cannot be read.
int StoredReadResult(int got, const char *key)
{
    if (got == 0 || !UPDTStepReadFailed()) return 0;
    syslog(LOG_ERR, "%s:%d Failed to read %s" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, key, TLIBC_ERR_ARGS);
    return -1;
}

// Reads a stored password (none: nothing to do, 0; a file that cannot be
// read: -1), re-encodes it and writes it back, with buffers of N bytes.
// read answers 1, 0 (none) or -1.
template <size_t N, typename Read, typename Write>
int ReencodeStored(Read read, Write write)
{
    char stored[N];
    char plain[N] = {};
    char reencoded[N];
    const int got = read(stored, static_cast<int>(N));
    if (got <= 0) return got;
    if (Reencode(stored, plain, sizeof plain, reencoded, sizeof reencoded) != 0) return -1;
    if (!write(reencoded)) {
        syslog(LOG_ERR, "%s:%d TLIBCFileSetKeyValue failed", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    return 0;
}

}  // namespace

int UpdateEventPassToCrypted(void)
{
    char plain[4095];
    const int got = TLIBCFileGetKeyValue(kInfo, "eventpass", plain, sizeof plain, 0);
    if (got <= 0) return StoredReadResult(got, "eventpass");
    char scrambled[4095] = "";
    if (TERVStrCrypt(plain, scrambled, sizeof scrambled) != 0) {
        // The plain password is the only copy: leave it.
        syslog(LOG_ERR, "%s:%d TERVStrCrypt failed", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    // The terminator is encoded too (unless it starts a group of three), as
    // the readers of "eventpasscrypted" expect. The buffer holds the longest
    // password whole.
    char encoded[(sizeof scrambled + 2) / 3 * 4 + 1];
    TERVEncodingBase64Encode(scrambled, strlen(scrambled) + 1, encoded, sizeof encoded, 1);
    if (TLIBCFileSetKeyValue(kInfo, "eventpasscrypted", encoded, TLIBC_INFO_LINE_FORMAT) < 0) {
        syslog(LOG_ERR, "%s:%d TLIBCFileSetKeyValue failed", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    if (TLIBCFileRemoveKey(kInfo, "eventpass") < 0) {
        syslog(LOG_ERR, "%s:%d TLIBCFileRemoveKey failed", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    return 0;
}

int UpdateEventPassCrypt(void)
{
    return ReencodeStored<4096>(
        [](char *szValue, int cbValue) {
            const int got = TLIBCFileGetKeyValue(kInfo, "eventpasscrypted", szValue, cbValue, 0);
            return got > 0 ? 1 : StoredReadResult(got, "eventpasscrypted");
        },
        [](const char *szValue) {
            return TLIBCFileSetKeyValue(kInfo, "eventpasscrypted", szValue, TLIBC_INFO_LINE_FORMAT) >= 0;
        });
}

int UpdateSMSPasswdCrypt(void)
{
    return ReencodeStored<4095>(
        [](char *szValue, int cbValue) {
            const int got = TLIBCFileGetSectionValue(kSmsConf, "tervsms", "passwd", szValue, cbValue);
            return got == 0 ? 1 : StoredReadResult(got, "passwd");
        },
        [](const char *szValue) {
            return TLIBCFileSetSectionValue(kSmsConf, "tervsms", "passwd", szValue, TLIBC_INFO_LINE_FORMAT) == 0;
        });
}

int UpdateDDNSHeartbeat(void)
{
    SzHash hash(TLIBCSzHashAlloc(1024));
    if (hash.p == nullptr) {
        syslog(LOG_ERR, "%s:%d Out of memory", TLIBC_SRC_FILE, __LINE__);
        return 0;
    }
    if (TLIBCFileGetSection(kDdnsConf, "Tervalon", &hash.p) > 0) {
        TLIBCFileSetSectionValue(kDdnsConf, "Tervalon", "enable_heartbeat", "yes", "\t%s=%s\n");
    }
    return 0;
}

int UpdateDDNSConfDNSPod(void)
{
    SzHash china(TLIBCSzHashAlloc(1024));
    SzHash intl(TLIBCSzHashAlloc(1024));
    if (china.p == nullptr || intl.p == nullptr) {
        syslog(LOG_ERR, "%s:%d Out of memory", TLIBC_SRC_FILE, __LINE__);
        return 0;
    }
    // A China section of its own wins over the international one.
    if (TLIBCFileGetSection(kDdnsConf, kDnsPodChina, &china.p) != 0) return 0;
    if (TLIBCFileGetSection(kDdnsConf, kDnsPodIntl, &intl.p) <= 0) return 0;
    if (TLIBCSzHashSetValue(&intl.p, "provider", kDnsPodChina) < 0) {
        syslog(LOG_ERR, "[%s (%s:%d)] Failed to set hash for name %s\n", "UpdateDDNSConfDNSPod", TLIBC_SRC_FILE,
               __LINE__, "provider");
        return 0;
    }
    // The China section is added and the international one removed in one
    // rewrite: a cut never leaves the account twice.
    if (tlibc::FileEditSections(kDdnsConf, {{kDnsPodIntl}}, {{kDnsPodChina, intl.p}}, "\t%s=%s\n") != 1) {
        syslog(LOG_INFO, "%s:%d Failed to convert the DDNS section [%s] to [%s]", TLIBC_SRC_FILE, __LINE__,
               kDnsPodIntl, kDnsPodChina);
        return 0;
    }
    syslog(LOG_INFO, "%s:%d Converted the DDNS section [%s] to [%s]", TLIBC_SRC_FILE, __LINE__, kDnsPodIntl,
           kDnsPodChina);
    return 0;
}

int UpdateSMSProvider(void)
{
    // What the steps below do to the file is worked out first and written
    // in one rewrite, so that a cut leaves the old settings or the new ones.
    char server[64];
    const bool gotServer = TLIBCFileGetSectionValue(kSmsConf, "tervsms", "server", server, sizeof server) == 0;
    const tlibc::ErrStateKeep readError;
    static const char *const kReset[][2] = {
        {"sms_enable", "no"},
        {"server", "clickatell"},
        {"user", ""},
        {"passwd", ""},
    };
    SzHash sms(TLIBCSzHashAlloc(1024));
    const char *failedKey = nullptr;
    const bool reset = gotServer && strcmp(server, "Orange") == 0;
    if (reset && (sms.p == nullptr || TLIBCFileGetSection(kSmsConf, "tervsms", &sms.p) <= 0)) failedKey = kReset[0][0];
    for (const auto &kv : kReset) {
        if (reset && failedKey == nullptr && TLIBCSzHashSetValue(&sms.p, kv[0], kv[1]) < 0) failedKey = kv[0];
    }
    std::vector<tlibc::SectionEdit> edits = {{"Orange"}};
    if (reset && failedKey == nullptr) edits.push_back({"tervsms", sms.p});
    if (tlibc::FileEditSections(kSmsConf, edits, {}, "\t%s=\"%s\"\n") < 0) {
        syslog(LOG_ERR, "%s:%d Failed to remove section [%s] from %s" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
               "Orange", kSmsConf, TLIBC_ERR_ARGS);
        return -1;
    }
    if (!gotServer) {
        readError.Restore();
        syslog(LOG_ERR, "%s:%d Failed to get section value [%s] from %s in %s" TLIBC_ERR_FMT, TLIBC_SRC_FILE,
               __LINE__, "server", "tervsms", kSmsConf, TLIBC_ERR_ARGS);
        return -1;
    }
    if (failedKey != nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to set section value [%s] from %s in %s" TLIBC_ERR_FMT, TLIBC_SRC_FILE,
               __LINE__, failedKey, "tervsms", kSmsConf, TLIBC_ERR_ARGS);
        return -1;
    }
    return 0;
}

int UpdateDDNSPasswd(void)
{
    TERV_DDNS_SECTION *head = nullptr;
    if (TERVDDNSEnumSection(kDdnsConf, &head) <= 0) return 0;
    tlibc::Owner<TERV_DDNS_SECTION, TERVDDNSSectionListFree> list(head);
    // The list runs from the last section to the first.
    std::vector<const char *> sections;
    for (const TERV_DDNS_SECTION *node = list.get(); node != nullptr; node = node->next) {
        sections.insert(sections.begin(), node->name);
    }
    // Every password is scrambled in memory and the file rewritten once: a
    // cut never leaves some scrambled, which a rerun would scramble again.
    std::vector<SzHash> hashes;
    std::vector<tlibc::SectionEdit> edits;
    for (const char *section : sections) {
        char scrambled[173] = "";
        SzHash hash(TLIBCSzHashAlloc(1024));
        if (hash.p == nullptr || TLIBCFileGetSection(kDdnsConf, section, &hash.p) <= 0) continue;
        const char *plain = TLIBCSzHashGetValue(hash.p, "passwd");
        // A password that does not fit the scrambled form stays as it is.
        if (plain == nullptr || strlen(plain) >= 173) continue;
        if (TLIBCryptSzEncrypt(plain, scrambled, sizeof scrambled) == nullptr) continue;
        if (TLIBCSzHashSetValue(&hash.p, "passwd", scrambled) < 0) continue;
        edits.push_back({section, hash.p});
        hashes.push_back(std::move(hash));
    }
    if (!edits.empty()) tlibc::FileEditSections(kDdnsConf, edits, {}, "\t%s=%s\n");
    return 0;
}
