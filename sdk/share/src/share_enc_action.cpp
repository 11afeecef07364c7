// The one entry of share encryption, its hooks, and the mount, export and
// rename actions.
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "share_enc_internal.h"
#include "share_move_internal.h"
#include "share_owner.h"
#include "terv_share_db.h"
#include "terv_share_set.h"
#include "tlibc_err.h"
#include "tlibc_fixed_path.h"
#include "tlibc_plugin.h"
#include "tlibc_proc.h"
#include "tlibc_raii.h"

using terv_share::SharePtr;

namespace {

// The hook state; the handle comes first, as the hook code expects.
struct ShareEncHookArgs {
    TERV_PLUGIN_HANDLE handle;
};

// A record the action read itself is the action's: pShare is null again
// when it returns.
class ShareOfAction {
public:
    // False (logged) when the share cannot be read.
    bool Take(TERV_SHARE_ENC_CTX *c)
    {
        if (c->pShare != nullptr) return true;
        owned_ = terv_share::ShareByName(c->szName);
        if (!owned_) {
            syslog(LOG_ERR, "%s:%d TERVShareGet(%s) failed, terverr=0x%04X", TLIBC_SRC_FILE, __LINE__, c->szName,
                   TLIBCErrGet());
            return false;
        }
        ctx_ = c;
        c->pShare = owned_.get();
        return true;
    }
    ~ShareOfAction()
    {
        if (ctx_ != nullptr) ctx_->pShare = nullptr;
    }
    bool Owned() const { return ctx_ != nullptr; }

private:
    SharePtr owned_;
    TERV_SHARE_ENC_CTX *ctx_ = nullptr;
};

// A folder the mount needs: kept when it is one, else made anew.
bool MountFolderReady(const char *szPath)
{
    const int state = TERVShareCheckFolderState(szPath);
    if (state < 0) return false;
    if (state == 1) {
        // The mount program gets the name: a folder kept must stand there
        // itself, not a link a user put at it on the top of a USB volume.
        tlibc::Beneath at;
        struct stat st {};
        if (terv_share::VolumeParent(szPath, at) && fstatat(at.dir, at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(st.st_mode)) {
            return true;
        }
        syslog(LOG_ERR, "%s:%d %s is no folder of its own, not followed", TLIBC_SRC_FILE, __LINE__, szPath);
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return false;
    }
    TLIBCProcExec("/bin/rm", "-f", szPath, nullptr, nullptr);
    // Users may write the top of a USB volume: the mode goes on the folder
    // made, never through a link swapped in at its name.
    if (!terv_share::MakeFolderOfMode(szPath, 0700, 0777)) {
        syslog(LOG_ERR, "%s:%d Failed to mkdir(%s)", TLIBC_SRC_FILE, __LINE__, szPath);
        TLIBC_ERR_SET(TLIBC_ERR_MKDIR_FAILED);
        return false;
    }
    return true;
}

// Runs the mount program with the passphrase on an inherited pipe, so it is
// never in an argument, the environment or a log line. The exit status, or
// -1 when the program did not start.
int MountRun(const TERV_SHARE_ENC_CTX *c, const TERV_SHARE *s)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        TLIBC_ERR_SET(TLIBC_ERR_EXEC_FAILED);
        return -1;
    }
    tlibc::Fd pipeEnd(fds[0]);
    {
        tlibc::Fd writeEnd(fds[1]);
        std::string secret = std::string("passphrase_passwd=") + c->szKey + "\n";
        // A pipe takes far more than one passphrase without a reader.
        const bool whole = write(writeEnd.get(), secret.data(), secret.size()) == static_cast<ssize_t>(secret.size());
        explicit_bzero(secret.data(), secret.size());
        if (!whole) {
            TLIBC_ERR_SET(TLIBC_ERR_WRITE_FAILED);
            return -1;
        }
    }
    // The program's child points 0 to 2 at its own streams: a caller started
    // with one of them closed got the pipe there. The inherited copy (no
    // close-on-exec) stands above them.
    tlibc::Fd readEnd(fcntl(pipeEnd.get(), F_DUPFD, 3));
    if (readEnd.get() < 0) {
        TLIBC_ERR_SET(TLIBC_ERR_EXEC_FAILED);
        return -1;
    }
    pipeEnd.Reset();
    char options[1024];
    snprintf(options, sizeof(options),
             "key=passphrase:passphrase_passwd_fd=%d,ecryptfs_cipher=aes,ecryptfs_key_bytes=%d,"
             "ecryptfs_passthrough=n,no_sig_cache,ecryptfs_enable_filename_crypto",
             readEnd.get(), s->lenEncKey);
    return tlibc::ProcExitStatus({TERV_SHARE_ENC_MOUNT_PROG, c->szEncPath, s->szPath, "-o", options});
}

int ShareEncMount(TERV_SHARE_ENC_CTX *c)
{
    if (c->szName[0] == '\0') {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    if (c->pShare != nullptr) c->pShare->lenEncKey = c->lenKey;
    ShareOfAction share;
    if (!share.Take(c)) return -1;
    TERV_SHARE *s = c->pShare;
    if ((s->flags & (SHARE_ENCRYPTED | SHARE_ENC_LOCKED)) != (SHARE_ENCRYPTED | SHARE_ENC_LOCKED)) {
        syslog(LOG_INFO, "%s:%d [%s] is not an encrypted share.", TLIBC_SRC_FILE, __LINE__, c->szName);
        return 0;
    }
    if (KeyVerify(c) != 0) {
        syslog(LOG_DEBUG, "%s:%d KeyVerify failed.", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    if (TERVShareEncryptionPathGet(c) != 0) {
        syslog(LOG_ERR, "%s:%d get EncPath failed.", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    if (!MountFolderReady(c->szEncPath) || !MountFolderReady(s->szPath)) return -1;
    if (s->lenEncKey != 16) s->lenEncKey = 32;

    const int rc = MountRun(c, s);
    if (rc < 0) {
        syslog(LOG_ERR, "%s:%d decrypt(%s) failed.", TLIBC_SRC_FILE, __LINE__, c->szName);
        return -1;
    }
    // Shown unlocked over a bare folder, the share would take plain files.
    if (rc != 0) {
        syslog(LOG_ERR, "%s:%d decrypt(%s) failed. status=%d", TLIBC_SRC_FILE, __LINE__, c->szName, rc);
        TLIBC_ERR_SET(TLIBC_ERR_EXEC_FAILED);
        return -1;
    }
    s->flags &= ~static_cast<uint32_t>(SHARE_ENC_LOCKED);
    if (share.Owned() && TERVShareSet(c->szName, s, nullptr) != 0) {
        syslog(LOG_ERR, "%s:%d TERVShareSet(%s) failed, terverr=0x%04X", TLIBC_SRC_FILE, __LINE__, c->szName,
               TLIBCErrGet());
        return -1;
    }
    return 0;
}

int ShareEncKeyExport(TERV_SHARE_ENC_CTX *c)
{
    if (c->szName[0] == '\0') {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    const std::string path = std::string(TERV_SHARE_ENC_EXPORT_PREFIX) + c->szName;
    int result = 0;
    {
        // Only the file the key write left: what another user put at this
        // name in "/tmp" (a link to a secret, a FIFO) is not sent.
        tlibc::File fp(tlibc::FopenRegular(path.c_str(), "r"));
        if (!fp) {
            TLIBC_ERR_SET(TLIBC_ERR_FILE_NOT_FOUND);
            syslog(LOG_DEBUG, "%s:%d %s open failed.", TLIBC_SRC_FILE, __LINE__, path.c_str());
            result = -1;
        } else {
            printf("Content-Type:application/octet-stream\n");
            printf("Content-Disposition:inline; filename=\"%s.key\"\n\n", c->szName);
            char block[64];
            for (size_t n; result == 0 && (n = fread(block, 1, sizeof(block), fp.get())) > 0;) {
                if (fwrite(block, 1, n, stdout) != n) {
                    syslog(LOG_ERR, "%s:%d after write", TLIBC_SRC_FILE, __LINE__);
                    TLIBC_ERR_SET(TLIBC_ERR_WRITE_FAILED);
                    result = -1;
                }
            }
            fflush(stdout);
        }
    }
    unlink(path.c_str());
    return result;
}

int ShareEncRename(TERV_SHARE_ENC_CTX *c)
{
    if (c->pShare == nullptr || c->szName[0] == '\0') {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    const char *oldName = c->pShare->szName;
    if (strcmp(oldName, c->szName) == 0) return 0;
    char newFile[4096];
    if (!terv_share::ShareEncKeyFilePath(oldName, c->szKeyFile, sizeof(c->szKeyFile)) ||
        !terv_share::ShareEncKeyFilePath(c->szName, newFile, sizeof(newFile))) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    char oldPw[kShareEncHashSize] = {}, newPw[kShareEncHashSize] = {};
    if (ShareEncWrapPasswordGet(oldName, oldPw) != 0 || ShareEncWrapPasswordGet(c->szName, newPw) != 0) return -1;
    std::string input = std::string(oldPw) + "\n" + newPw + "\n";
    explicit_bzero(oldPw, sizeof(oldPw));
    explicit_bzero(newPw, sizeof(newPw));
    const int rc = tlibc::ProcExitStatus({TERV_SHARE_ENC_REWRAP_PROG, c->szKeyFile}, &input);
    explicit_bzero(input.data(), input.size());
    if (rc != 0) {
        // Renamed although not rewrapped, the key file would open for no name.
        syslog(LOG_ERR, "%s:%d rewrap key failed.", TLIBC_SRC_FILE, __LINE__);
        if (rc > 0) TLIBC_ERR_SET(TLIBC_ERR_WRITE_FAILED);
        return -1;
    }
    if (rename(c->szKeyFile, newFile) != 0) {
        syslog(LOG_ERR, "%s:%d Rename [%s] to [%s] failed, errno=%d/%m", TLIBC_SRC_FILE, __LINE__, c->szKeyFile,
               newFile, errno);
        TLIBC_ERR_SET(TLIBC_ERR_RENAME_FAILED);
        return -1;
    }
    return 0;
}


}  // namespace

int ShareEncPluginRun(int action, TERV_SHARE_ENC_CTX *c, int (*run)(TERV_SHARE_ENC_CTX *))
{
    tlibc::HeapPtr<ShareEncHookArgs> hook(static_cast<ShareEncHookArgs *>(calloc(1, sizeof(ShareEncHookArgs))));
    if (!hook) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    TERV_PLUGIN_HANDLE *h = &hook->handle;
    int result = -1;
    std::string path;
    bool ready = true;
    if (c->pShare != nullptr && c->pShare->szPath[0] != '\0') {
        path = c->pShare->szPath;
    } else if (SharePtr share = terv_share::ShareByName(c->szName)) {
        path = share->szPath;
    } else {
        syslog(LOG_ERR, "%s:%d TERVShareGet(%s) failed, terverr=0x%04X", TLIBC_SRC_FILE, __LINE__, c->szName,
               TLIBCErrGet());
        ready = false;
    }
    if (ready && TERVPluginInit("share", "share_encryption_action", h) != 0) {
        syslog(LOG_ERR, "%s:%d Fail to do plugin init" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
        ready = false;
    }
    if (ready) {
        if (path.size() > 4094) path.resize(4094);
        TERVPluginSetArg(h, "SHARE_NAME", c->szName);
        TERVPluginSetArg(h, "SHARE_PATH", path.c_str());
        TERVPluginSetArg(h, "ENC_ACTION", action == SHARE_ENC_ACT_LOCK ? "encrypt" : "decrypt");
        TERVPluginSetIntArg(h, "RESULT", 0);
        if (TERVPluginAction(TERV_PLUGIN_ACTION_PRE, h) != 0) {
            syslog(LOG_ERR, "%s:%d Fail to execute share plugin (PRE)", TLIBC_SRC_FILE, __LINE__);
        }
        result = run(c);
    }

    const tlibc::ErrStateKeep kept;
    if (!h->initialised || TERVPluginSetIntArg(h, "RESULT", result) != 0 ||
        TERVPluginAction(TERV_PLUGIN_ACTION_POST, h) != 0) {
        syslog(LOG_ERR, "%s:%d Fail to execute share plugin (POST)", TLIBC_SRC_FILE, __LINE__);
    }
    if (h->pScripts != nullptr || h->pArguments != nullptr) {
        if (TERVPluginExit(h) != 0) {
            syslog(LOG_ERR, "%s:%d Fail to do plugin exit" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
        }
    }
    kept.Restore();
    return result;
}

int TERVShareEncryptionAction(int action, TERV_SHARE_ENC_CTX *pCtx)
{
    TLIBC_ERR_SET(0);
    if (pCtx == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    switch (action) {
    case SHARE_ENC_ACT_LOCK:
        return ShareEncPluginRun(action, pCtx, ShareEncLock);
    case SHARE_ENC_ACT_MOUNT:
        return ShareEncPluginRun(action, pCtx, ShareEncMount);
    case SHARE_ENC_ACT_KEY_WRITE:
        return KeyWrap(pCtx);
    case SHARE_ENC_ACT_KEY_VERIFY:
        return KeyVerify(pCtx);
    case SHARE_ENC_ACT_KEY_EXPORT:
        return ShareEncKeyExport(pCtx);
    case SHARE_ENC_ACT_PATH_GET:
        return TERVShareEncryptionPathGet(pCtx);
    case SHARE_ENC_ACT_RENAME:
        return ShareEncRename(pCtx);
    case SHARE_ENC_ACT_REMOVE:
    case SHARE_ENC_ACT_REMOVE_PURGE:
        return ShareEncRemove(action, pCtx);
    default:
        syslog(LOG_ERR, "%s:%d Unknown action: %d", TLIBC_SRC_FILE, __LINE__, action);
        TLIBC_ERR_SET(TLIBC_ERR_FAILED);
        return -1;
    }
}
