// Encrypted shares: the encrypted files live in a lower folder "@name@"
// beside the share folder, the decrypted view is mounted on the share's
// path, and the passphrase is kept in a wrapped key file.
#pragma once

#include <cstdint>

#include "terv_share_record.h"
#include "tlibc_tmp_names.h"

#define TERV_SHARE_ENC_KEY_DIR "/usr/terv/etc/.encrypt"
#define TERV_SHARE_ENC_EXPORT_PREFIX TLIBC_TMP_KEY_EXPORT_PREFIX
// The key-file salt ("keyfile_salt", 8 characters of the crypt alphabet) and
// the export password ("export_password", up to 63 characters) in key="value"
// lines; the file must belong to root and be readable by root only.
#define TERV_SHARE_ENC_SETTINGS "/usr/terv/etc/share_encryption.conf"

#define TERV_SHARE_ENC_MOUNT_PROG "/usr/terv/sbin/mount.ecryptfs"
#define TERV_SHARE_ENC_WRAP_PROG "/usr/terv/sbin/ecryptfs-wrap-passphrase"
#define TERV_SHARE_ENC_UNWRAP_PROG "/usr/terv/sbin/ecryptfs-unwrap-passphrase"
#define TERV_SHARE_ENC_REWRAP_PROG "/usr/terv/sbin/ecryptfs-rewrap-passphrase"
#define TERV_SHARE_ENC_KEYCTL_PROG "/usr/terv/sbin/keyctl"

// The caller zeroes the whole record before filling it; actions write back
// into it.
struct TERV_SHARE_ENC_CTX {
    char szName[492];       // share name
    char szKeyFile[4095];   // empty: the key directory, "/" and the name
    char szEncPath[4095];   // the lower folder, once computed
    char szKey[64];         // the passphrase
    int16_t lenKey;         // 16 or 32, for the mount
    int32_t keyMode;
    TERV_SHARE *pShare;     // the caller's record, or null: read (and stored) by the action
};

enum : int {
    SHARE_ENC_ACT_LOCK = 1,
    SHARE_ENC_ACT_MOUNT = 2,
    SHARE_ENC_ACT_KEY_WRITE = 3,
    SHARE_ENC_ACT_KEY_VERIFY = 4,
    SHARE_ENC_ACT_KEY_EXPORT = 5,
    SHARE_ENC_ACT_PATH_GET = 6,
    SHARE_ENC_ACT_RENAME = 7,
    SHARE_ENC_ACT_REMOVE = 8,
    SHARE_ENC_ACT_REMOVE_PURGE = 9,
};

// What the key file holds, by keyMode.
enum : int {
    ENC_KEY_CHECK = 1,   // verify as 2 or 3, by the share's SHARE_AUTODECRYPT
    ENC_KEY_PLAIN = 2,   // the passphrase itself
    ENC_KEY_HASHED = 3,  // the MD5-crypt string of the passphrase under the key-file salt
    ENC_KEY_STORED = 4,  // take the passphrase out of the key file
    ENC_KEY_EXPORT = 5,  // the passphrase wrapped with the export password
};

// 0 on success, -1 on failure (the error state tells why).
int TERVShareEncryptionAction(int action, TERV_SHARE_ENC_CTX *pCtx);
// Checks or fetches the passphrase for keyMode; a missing key file in modes
// 2 and 3 is written. 0 or -1.
int KeyVerify(TERV_SHARE_ENC_CTX *pCtx);
// Fills szEncPath from pShare (kept when already filled). 0 or -1.
int TERVShareEncryptionPathGet(TERV_SHARE_ENC_CTX *pCtx);
