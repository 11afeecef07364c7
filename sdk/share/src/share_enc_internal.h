// What the share encryption actions share among their files.
#pragma once

#include <cstddef>

#include "terv_share_enc.h"

// A 34-character MD5-crypt result and its terminator fit with room to spare.
inline constexpr size_t kShareEncHashSize = 64;

// Writes the key file (or the export file) for keyMode. 0 or -1.
int KeyWrap(TERV_SHARE_ENC_CTX *pCtx);
// Action 1 without hooks. 0 or -1.
int ShareEncLock(TERV_SHARE_ENC_CTX *pCtx);
// Actions 8 (mount point set aside) and 9 (mount point deleted). 0 or -1.
int ShareEncRemove(int action, TERV_SHARE_ENC_CTX *pCtx);
// Removes the empty mount point, or moves a non-empty one to the volume
// root under "name_XXXXXX" with an event and an administrator notice. 0 or -1.
int ShareEncMountPointClean(const char *szPath, const char *szName);
// The share's backup key file in the directory into szOut: 1 found, 0 none,
// -1 when the directory cannot be read.
int ShareEncKeyBackupFind(const char *szDir, const char *szName, char *szOut, size_t cbOut);
// The wrapping password of the share's key file (MD5-crypt of the name under
// the key-file salt) into a kShareEncHashSize buffer. 0 or -1.
int ShareEncWrapPasswordGet(const char *szName, char *szOut);
// Runs the action between the "share_encryption_action" hooks.
int ShareEncPluginRun(int action, TERV_SHARE_ENC_CTX *pCtx, int (*run)(TERV_SHARE_ENC_CTX *));

namespace terv_share {

// Fills szKeyFile with the key directory and the name when it is empty.
// False when the path does not fit (0x0D00).
bool ShareEncKeyFileDefault(TERV_SHARE_ENC_CTX *pCtx);
// The share's key file path into the buffer; false when it does not fit.
bool ShareEncKeyFilePath(const char *szName, char *szOut, size_t cbOut);
// The export password setting into a 64-byte buffer. 0 or -1.
int ShareEncExportPasswordGet(char *szOut, size_t cbOut);
// True when the path is a mount point of this mount namespace.
bool ShareEncIsMounted(const char *szPath);

}  // namespace terv_share
