// Scrambling passwords kept in settings files, and their Base64 text form.
#include <syslog.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "rotor_cipher.h"
#include "tlibc_base64.h"
#include "tlibc_check.h"
#include "tlibc_raii.h"
#include "tlibc_str_crypt.h"

namespace {

using tlibc_detail::RotorTables;

// Settings files written so far depend on these.
constexpr char kKey[] = "tRvS@pw.k";
constexpr char kSalt[] = "Xm";
constexpr size_t kSeedChars = 12;

// Both globals are refilled by each TablesInit call: the key and salt give this seed, and the seed
// gives the tables that TERVBufCrypt hands to the transform.
uint8_t gSeed[tlibc_detail::kRotorSeedBytes];
RotorTables gTables;

bool TablesInit()
{
    // Clears what an earlier call left, so the build starts from the same state each time; if the
    // seed step then fails, the tables stay zeroed and the caller gets false.
    memset(&gTables, 0, sizeof(gTables));
    if (!tlibc_detail::RotorSeedFromCrypt(kKey, kSalt, kSeedChars, gSeed)) return false;
    tlibc_detail::RotorTablesBuild(gSeed, gTables);
    return true;
}

using WorkBuf = tlibc::HeapPtr<uint8_t>;

// What both directions check first: the arguments, the output's size for
// the input's length *pn; then a zeroed work buffer of *pn + 1 bytes.
WorkBuf Prepare(const char *szPlain, const char *szEncrypted, bool encrypt, size_t cbOut, size_t *pn)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != szPlain)) return nullptr;
    if (!TLIBC_ARG_CHECK(NULL != szEncrypted)) return nullptr;
    const size_t n = strlen(encrypt ? szPlain : szEncrypted);
    // Both sizes count a terminator. Encoding turns each started group of 3 bytes into 4
    // characters, so 5 bytes need 7 / 3 * 4 + 1 = 9. Decoding turns each started group of 4
    // characters into at most 3 bytes, so 8 characters need 11 / 4 * 3 + 1 = 7.
    const size_t need = encrypt ? (n + 2) / 3 * 4 + 1 : (n + 3) / 4 * 3 + 1;
    if (cbOut < need) {
        TLIBC_ERR_SET(TLIBC_ERR_BUFFER_TOO_SMALL);
        return nullptr;
    }
    WorkBuf work(static_cast<uint8_t *>(calloc(n + 1, 1)));
    if (!work) TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
    *pn = n;
    return work;
}

}  // namespace

void TERVCryptTableInit()
{
    TablesInit();
}

// pcbOut is the capacity on entry and the number of bytes written on success. The output is
// cleared before the input is read, so the two must not overlap.
int TERVBufCrypt(const void *pData, size_t cbData, void *pOut, size_t *pcbOut)
{
    if (pData == nullptr || pOut == nullptr || pcbOut == nullptr) {
        syslog(LOG_ERR, "%s %s(%d): wrong parameters", TLIBC_SRC_FILE, "TERVBufCrypt", __LINE__);
        return -1;
    }
    if (*pcbOut < cbData) {
        syslog(LOG_ERR, "%s %s(%d): iLen is not enough!!", TLIBC_SRC_FILE, "TERVBufCrypt", __LINE__);
        return -1;
    }
    // Clears the whole capacity, not just cbData bytes: TERVStrCrypt and TLIBCryptSzDecrypt get
    // their terminator from this fill.
    memset(pOut, 0, *pcbOut);
    if (!TablesInit()) {
        // Without the key every value would come out wrong: refuse instead.
        syslog(LOG_ERR, "%s %s(%d): crypt failed", TLIBC_SRC_FILE, "TERVBufCrypt", __LINE__);
        return -1;
    }
    tlibc_detail::RotorTransform(gTables, static_cast<const uint8_t *>(pData), cbData, static_cast<uint8_t *>(pOut));
    *pcbOut = cbData;
    return 0;
}

int TERVBufEncrypt(const void *pData, size_t cbData, void *pOut, size_t *pcbOut)
{
    return TERVBufCrypt(pData, cbData, pOut, pcbOut);
}

// Encrypting and decrypting are the same call, which holds as long as RotorTransform with freshly
// built tables undoes itself.
int TERVBufDecrypt(const void *pData, size_t cbData, void *pOut, size_t *pcbOut)
{
    return TERVBufCrypt(pData, cbData, pOut, pcbOut);
}

int TERVStrCrypt(const char *szStr, char *szOut, size_t cbOut)
{
    if (szStr == nullptr || szOut == nullptr) {
        syslog(LOG_ERR, "%s %s(%d): wrong parameters", TLIBC_SRC_FILE, "TERVStrCrypt", __LINE__);
        return -1;
    }
    const size_t len = strlen(szStr);
    // The zero fill must leave a terminator after the data.
    if (len >= cbOut) {
        syslog(LOG_ERR, "%s %s(%d): iLen is not enough!!", TLIBC_SRC_FILE, "TERVStrCrypt", __LINE__);
        return -1;
    }
    // TERVBufCrypt overwrites the size it is given, so it gets a local copy; the written length is
    // not handed back.
    size_t cb = cbOut;
    return TERVBufCrypt(szStr, len, szOut, &cb);
}

char *TLIBCryptSzEncrypt(const char *szPlain, char *szEncrypted, size_t cbEncrypted)
{
    size_t n = 0;
    WorkBuf work = Prepare(szPlain, szEncrypted, true, cbEncrypted, &n);
    if (!work) return nullptr;
    size_t cb = n + 1;
    // The scrambled bytes go to the work buffer first, since the caller's buffer is to hold their
    // Base64 text.
    if (TERVBufEncrypt(szPlain, n, work.get(), &cb) != 0) return nullptr;
    TERVEncodingBase64Encode(work.get(), n, szEncrypted, cbEncrypted, 0);
    return szEncrypted;
}

char *TLIBCryptSzDecrypt(const char *szEncrypted, char *szPlain, size_t cbPlain)
{
    size_t n = 0;
    // The plain buffer comes first in both directions; the false flag makes Prepare measure the
    // encrypted text instead.
    WorkBuf work = Prepare(szPlain, szEncrypted, false, cbPlain, &n);
    if (!work) return nullptr;
    size_t decoded = n + 1;
    // The decoder reports success as 1, unlike TERVBufCrypt with its 0. Base64 text is longer than
    // what it decodes to, so n + 1 bytes are enough.
    if (TERVEncodingBase64Decode(szEncrypted, n, work.get(), &decoded) != 1) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_FORMAT);
        return nullptr;
    }
    size_t cb = cbPlain;
    if (TERVBufDecrypt(work.get(), decoded, szPlain, &cb) != 0) return nullptr;
    return szPlain;
}
