// Creating a share or changing one: the record, smb.conf, the folder and
// everything that follows a share's name and path.
#include <fcntl.h>
#include <ftw.h>
#include <strings.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "share_move_internal.h"
#include "share_owner.h"
#include "share_set_internal.h"
#include "terv_afp.h"
#include "terv_backup.h"
#include "terv_ea.h"
#include "terv_fs_info.h"
#include "terv_index.h"
#include "terv_nfs.h"
#include "terv_service_folder.h"
#include "terv_share_enc.h"
#include "terv_share_map.h"
#include "terv_share_move.h"
#include "terv_share_set.h"
#include "terv_usbcopy.h"
#include "tlibc_bdb.h"
#include "tlibc_check.h"
#include "tlibc_clock.h"
#include "tlibc_conf.h"
#include "tlibc_file_key_value.h"
#include "tlibc_file_util.h"
#include "tlibc_path_beneath.h"
#include "tlibc_plugin.h"
#include "tlibc_proc.h"
#include "tlibc_raii.h"
#include "tlibc_unicode.h"

using tlibc::ErrStateKeep;
using terv_share::SharePtr;
using terv_share::SmbLockedDb;

// Creates a share, or renames, moves, encrypts or decrypts one, and brings along the settings that
// refer to it. TERVShareSet checks the record, prepares the file index and runs the plugin hooks
// around ShareSetRun::Locked, which works under the database lock. A change is first set in the
// open database, then its folder step is finished, and the database is dumped if both succeeded;
// maps, index and ACL work come after that. The caller's record is modified on the way, and the
// hooks see the same record.
struct ShareSetHookArgs {
    TERV_PLUGIN_HANDLE handle;
    int result;
    const TERV_SHARE *pOrigin;  // null on create
    const TERV_SHARE *pShare;
};

int ShareSetPluginAction(int action, ShareSetHookArgs *pArgs)
{
    if (pArgs == nullptr || pArgs->pShare == nullptr || pArgs->pShare->szName == nullptr ||
        pArgs->pShare->szName[0] == '\0' || pArgs->pShare->szPath == nullptr || pArgs->pShare->szPath[0] == '\0') {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    TERV_PLUGIN_HANDLE *h = &pArgs->handle;
    char status[32];
    // Results are OR-ed, so one failed argument is enough to keep the action from running, though
    // the remaining ones are still set.
    int rc = 0;
    if (const TERV_SHARE *origin = pArgs->pOrigin) {
        ShareStatusString(origin->flags, status, sizeof(status));
        rc |= TERVPluginSetArg(h, "ORIGIN_SHARE_STATUS", status);
        rc |= TERVPluginSetArg(h, "ORIGIN_SHARE_NAME", origin->szName);
        rc |= TERVPluginSetArg(h, "ORIGIN_SHARE_PATH", origin->szPath);
    }
    ShareStatusString(pArgs->pShare->flags, status, sizeof(status));
    rc |= TERVPluginSetArg(h, "SHARE_STATUS", status);
    rc |= TERVPluginSetArg(h, "SHARE_NAME", pArgs->pShare->szName);
    rc |= TERVPluginSetArg(h, "SHARE_PATH", pArgs->pShare->szPath);
    // In the PRE action this is still the 0 from the zeroed hook arguments; the real outcome is
    // there in the POST action.
    rc |= TERVPluginSetIntArg(h, "RESULT", pArgs->result);
    if (rc != 0) return -1;
    return TERVPluginAction(action, h);
}

namespace {

constexpr uint32_t kEncStatusMask = SHARE_ENCRYPTED | SHARE_ENC_LOCKED;

// Both bits are required: an encrypted share that is unlocked gives false and can be indexed.
bool EncryptedAndLocked(uint32_t flags)
{
    return (flags & kEncStatusMask) == kEncStatusMask;
}

// A failure is logged and the caller carries on, so this step cannot stop a create or a change.
void LogWriteBio(const char *path)
{
    if (terv_share::ShareWriteBioCheckAndSet(path) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to Check and Set write bio of share[%s]", TLIBC_SRC_FILE, __LINE__, path);
    }
}

// The share's folder opened for everyone, never through a link: users may
// write the top of a USB volume and put one at the share's name.
bool OpenFolderToAll(const char *path)
{
    struct stat st;
    // The folder is checked and changed through one descriptor, so the mode lands on the folder
    // that was opened even if the name is replaced in between.
    tlibc::Fd fd(tlibc::OpenFolderAt(AT_FDCWD, path, &st));
    if (fd.get() < 0) {
        syslog(LOG_ERR, "%s:%d %s is no folder of its own, errno=%m", TLIBC_SRC_FILE, __LINE__, path);
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return false;
    }
    // The mask includes the set-id and sticky bits: a folder with mode 01777 differs from 0777 and
    // is reset. A failed chmod is logged and still counts as success.
    if ((st.st_mode & 07777) != 0777 && fchmod(fd.get(), 0777) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to chmod %s, errno=%m", TLIBC_SRC_FILE, __LINE__, path);
    }
    return true;
}

// mkdir fails when anything exists at the path, so both callers clear the way first. The umask
// also cuts the 0777, which is why rights are dealt with in a separate step afterwards.
bool MakeFolder(const char *path)
{
    if (mkdir(path, 0777) == 0) return true;
    syslog(LOG_ERR, "%s:%d Failed to mkdir , path=%s\n", TLIBC_SRC_FILE, __LINE__, path);
    TLIBC_ERR_SET(TLIBC_ERR_WRITE_FAILED);
    return false;
}

// An encryption context of one record, zeroed as the actions expect.
std::unique_ptr<TERV_SHARE_ENC_CTX> EncContext(const char *name, TERV_SHARE *share)
{
    auto ctx = std::make_unique<TERV_SHARE_ENC_CTX>();
    memset(ctx.get(), 0, sizeof(*ctx));
    if (name != nullptr) snprintf(ctx->szName, sizeof(ctx->szName), "%s", name);
    // The context borrows the record, which must outlive it. A null name leaves szName empty, as
    // EncPathGet uses it.
    ctx->pShare = share;
    if (share != nullptr) ctx->lenKey = static_cast<int16_t>(share->lenEncKey);
    return ctx;
}

// The lower folder of an encrypted share, or "" (logged).
std::string EncPathGet(TERV_SHARE *share)
{
    auto ctx = EncContext(nullptr, share);
    if (TERVShareEncryptionAction(SHARE_ENC_ACT_PATH_GET, ctx.get()) != 0) {
        syslog(LOG_ERR, "%s:%d get encpath [%s] failed.", TLIBC_SRC_FILE, __LINE__, share->szName);
        return {};
    }
    return ctx->szEncPath;
}

// The return value says whether both volumes could be determined, not whether they match. *pSame
// is written just when it returns true, so callers must test the return first.
bool SameVolume(const char *a, const char *b, bool *pSame)
{
    char va[128], vb[128];
    if (TERVShareVolPathGet(a, va, sizeof(va)) != 0 || TERVShareVolPathGet(b, vb, sizeof(vb)) != 0) {
        syslog(LOG_ERR, "%s:%d Illegal path old:[%s], new:[%s]", TLIBC_SRC_FILE, __LINE__, a, b);
        return false;
    }
    *pSame = strcmp(va, vb) == 0;
    return true;
}

// Writes a key of the running system's settings.
bool InfoSet(const char *key, const char *value)
{
    return TLIBCINFOSetKeyValue(key, value) == 0;
}

// The undo of the file-index step when the call fails.
enum class IndexUndo { None, Restore, Notify };

// One object serves one call, and a null oldName selects creation. The pointers passed in are
// borrowed from TERVShareSet. Change and its helpers record in source_, mode_ and the bool members
// how the data travels; FinishFolder reads them to complete or undo the move.
class ShareSetRun {
public:
    ShareSetRun(const char *oldName, TERV_SHARE *share, const TERV_COPY_OPTS *opts, TERV_SHARE *origin)
        : oldName_(oldName), share_(share), opts_(opts), origin_(origin)
    {
    }

    // The locked part; 0 or -1.
    int Locked()
    {
        SmbLockedDb db(TLIBC_LOCK_EXCLUSIVE_NB);
        // Without the lock or the database the call ends here, before anything has been changed.
        if (!db.Locked() || db.get() == nullptr) return -1;
        db_ = db.get();
        // Names must come first: Create and Change rely on its existence checks and on the default
        // flags it adds.
        int result = Names() && (oldName_ == nullptr ? Create() : Change()) ? 0 : -1;
        // Runs after a failed change too, since a staged copy has to be discarded then. It
        // precedes the dump because data that did not arrive must turn the result into a failure
        // and keep the new record from being dumped.
        if (oldName_ != nullptr && !FinishFolder(result == 0)) result = -1;
        if (result == 0 && TERVShareDBDump(db_) != 0) result = -1;
        // From here on the outcome is settled. The steps below log their own failures, and
        // restoring the error state keeps them from replacing the error the caller will read.
        const ErrStateKeep kept;
        if (result == 0) ShareMap();
        // The follow-ups start a process and call the index and backup code, so the lock is given
        // up first. db_ must not be used after this.
        db.Release();
        if (result == 0) FollowUps();
        kept.Restore();
        return result;
    }

private:
    // Checks the names against the database. Creating or renaming needs the new name to be free,
    // and a rename also needs the old one to exist. For "docs" to "media", "media" must be absent
    // and "docs" present.
    bool Names()
    {
        char *key = nullptr;
        size_t cbKey = 0;
        const int cb = TLIBCBdbNameKeyGet(share_->szName, 0, &key, &cbKey);
        // Takes the key over before the length is tested, so it is released on each return below.
        tlibc::HeapPtr<char> keyOwner(key);
        if (cb < 0) return false;
        if (cb <= 1) {
            TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
            return false;
        }
        const bool stored = TERVShareDBCheckExists(db_, key, static_cast<size_t>(cb), nullptr, 0) == 1;
        // Names that differ in case alone count as the same share: "Docs" to "docs" is no rename
        // here, and the stored entry it finds is the expected one instead of a conflict.
        if (oldName_ != nullptr && TLIBCUnicodeUTF8StrCaseCmp(oldName_, share_->szName) == 0) {
            if (!stored) {
                TLIBC_ERR_SET(TLIBC_ERR_SHARE_NOT_FOUND);
                return false;
            }
        } else {
            if (stored) {
                TLIBC_ERR_SET(TLIBC_ERR_SHARE_EXISTS);
                return false;
            }
            if (oldName_ != nullptr) {
                char *oldKey = nullptr;
                size_t cbOldKey = 0;
                const int cbOld = TLIBCBdbNameKeyGet(oldName_, 0, &oldKey, &cbOldKey);
                tlibc::HeapPtr<char> oldOwner(oldKey);
                if (cbOld < 0) return false;
                if (TERVShareDBCheckExists(db_, oldKey, static_cast<size_t>(cbOld), nullptr, 0) != 1) {
                    TLIBC_ERR_SET(TLIBC_ERR_SHARE_NOT_FOUND);
                    return false;
                }
            }
        }
        // Bits are added and none removed, directly in the caller's record.
        share_->flags |= TERVShareDefaultFlagsGet(share_->szName);
        return true;
    }

    bool Create()
    {
        {
            TERV_SHARE *found = nullptr;
            const int rc = TERVShareDBGet(db_, share_->szName, &found);
            // Takes ownership before rc is looked at, so a record returned by either outcome is
            // freed.
            SharePtr owner(found);
            if (rc == 0) {
                syslog(LOG_ERR, "%s:%d Share named %s exised", TLIBC_SRC_FILE, __LINE__, share_->szName);
                TLIBC_ERR_SET(TLIBC_ERR_SHARE_EXISTS);
                return false;
            }
        }
        const char *path = share_->szPath;
        const int writable = terv_share::ShareVolumeWritableCheck(path);
        // The error code is what tells a read-only file system from other reasons, so it is read
        // before another call can change it. Read-only passes for now, because a folder that
        // already exists there can still be shared.
        if (writable == 0 && TLIBCErrGet() != TLIBC_ERR_READ_ONLY_FS) return false;
        const int state = TERVShareCheckFolderState(path);
        if (state < 0) return false;
        if (state == 0) {
            // A missing folder cannot be made on a read-only volume, so that combination ends the
            // call.
            if (writable == 0) return false;
            // A file in the way goes.
            TLIBCProcExec("/bin/rm", "-f", path, nullptr, nullptr);
            if (!MakeFolder(path)) return false;
        }
        // A folder on a read-only volume is stored as it is.
        if (state == 0 || writable != 0) {
            // An existing folder whose permission query gives a positive result keeps its mode;
            // otherwise it is opened to everyone.
            if (terv_share::ShareFolderPermQuery(path) <= 0 && !OpenFolderToAll(path)) return false;
            if ((share_->flags & SHARE_ENCRYPTED) != 0 && !PrepareLowerFolder()) return false;
        }
        return TERVShareDBSet(db_, nullptr, share_) == 0;
    }

    // Makes ready the folder that holds the encrypted data. One that already exists keeps its
    // contents and is merely opened to everyone; if no folder is there, whatever occupies the path
    // is removed and a new one made.
    bool PrepareLowerFolder()
    {
        LogWriteBio(share_->szPath);
        const std::string lower = EncPathGet(share_);
        if (lower.empty()) return false;
        const int state = TERVShareCheckFolderState(lower.c_str());
        if (state < 0) return false;
        if (state == 0) {
            TLIBCProcExec("/bin/rm", "-Rf", lower.c_str(), nullptr, nullptr);
            if (!MakeFolder(lower.c_str())) return false;
        }
        return OpenFolderToAll(lower.c_str());
    }

    // Loads the stored record, works out which kind of change this is, moves the data and then
    // updates record and settings. Any false leads Locked to skip the dump and to call
    // FinishFolder for the rollback.
    bool Change()
    {
        {
            TERV_SHARE *stored = nullptr;
            const int rc = TERVShareDBGet(db_, oldName_, &stored);
            // Kept in a member because the later steps compare against it and also change its
            // flags.
            stored_.reset(stored);
            if (rc != 0) {
                syslog(LOG_ERR, "%s:%d Failed to get share naming %s", TLIBC_SRC_FILE, __LINE__, oldName_);
                stored_.reset();
                return false;
            }
        }
        TERV_SHARE *origin = stored_.get();
        if (origin->szPath[0] == '\0' || share_->szPath == nullptr || share_->szPath[0] == '\0') {
            syslog(LOG_ERR, "%s:%d There is no path configuration in share %s", TLIBC_SRC_FILE, __LINE__, oldName_);
            TLIBC_ERR_SET(TLIBC_ERR_NOT_EXIST);
            return false;
        }
        const bool originEncrypted = (origin->flags & SHARE_ENCRYPTED) != 0;
        // A failed check is logged and then treated like a folder without mount points.
        const int mounts = TERVFSHasMountPoint(origin->szPath);
        if (mounts < 0) {
            syslog(LOG_ERR, "%s:%d Fail to check TERVFSHasMountPoint(%s)" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
                   origin->szPath, TLIBC_ERR_ARGS);
        }
        // Mounts block a move or an encryption, but they are disregarded for a share that was
        // already encrypted.
        hasMount_ = mounts == 1 && !originEncrypted;

        source_ = origin->szPath;
        mode_ = SHARE_MOVE_TO_TMP;
        // Three cases. Encrypted and unlocked becoming plain is a decryption. Plain becoming
        // encrypted and unlocked is an encryption, which needs StartEncrypt first. Otherwise, a
        // new record marked encrypted takes the key length from the stored record in place of the
        // caller's.
        if ((origin->flags & kEncStatusMask) == SHARE_ENCRYPTED && (share_->flags & 0x00F) == 0) {
            decrypt_ = true;
        } else if ((origin->flags & kEncStatusMask) == 0 && (share_->flags & kEncStatusMask) == SHARE_ENCRYPTED) {
            if (!StartEncrypt()) return false;
        } else if ((share_->flags & SHARE_ENCRYPTED) != 0) {
            share_->lenEncKey = origin->lenEncKey;
        }

        // An unchanged path can still need a move. After StartEncrypt source_ is the backup
        // folder, so it differs from the share's path; decryption keeps the path and therefore
        // needs its own test.
        if (source_ != share_->szPath || decrypt_) {
            if (!MoveData()) return false;
        }
        // Stores under the new name in place of the old one. This changes the open database; the
        // dump in Locked comes later.
        if (TERVShareDBSet(db_, oldName_, share_) != 0) return false;
        if (!ChangeSettings()) return false;
        return EncryptionFollowUp();
    }

    // Turns a plain folder into a source for encryption: the folder is renamed to a backup, the
    // encrypted share is mounted, and MoveData then copies the backup in. The checks that can
    // refuse come before the first change to the share.
    bool StartEncrypt()
    {
        TERV_SHARE *origin = stored_.get();
        LogWriteBio(share_->szPath);
        // nftw gives -1 on its own failure and otherwise the callback's first non-zero value,
        // which ends the walk. Just 0 means that all visited names were accepted.
        const int walk = nftw(origin->szPath, terv_share::ShareEncNameLengthCheck, 20, 0);
        if (walk < 0) {
            syslog(LOG_ERR, "%s:%d nftw failed", TLIBC_SRC_FILE, __LINE__);
            TLIBC_ERR_SET(TLIBC_ERR_BAD_PATH);
            return false;
        }
        if (walk != 0) return false;  // a name too long, 0xC300
        if (hasMount_) {
            TLIBC_ERR_SET(TLIBC_ERR_PATH_NOT_USABLE);
            return false;
        }
        // This alters the stored_ record, so later tests of origin->flags see an encrypted share
        // although it was plain. hasMount_ was computed before and is not affected.
        origin->flags |= kEncStatusMask;
        if (terv_share::ShareForbidAndStore(db_, origin, oldName_) != 0) return false;
        char backup[4096];
        // With the clock at 1000, "/volume1/a" becomes "/volume1/a_bkp1000", next to the original.
        snprintf(backup, sizeof(backup), "%s_bkp%ld", origin->szPath, static_cast<long>(TLIBCClockNow()));
        // Only the share's folder is moved, never a link a user put at its name.
        if (!terv_share::MoveFolderByPath(origin->szPath, backup)) {
            const int err = errno;
            TLIBC_ERR_SET(err == EROFS ? TLIBC_ERR_READ_ONLY_FS : TLIBC_ERR_RENAME_FAILED);
            // errno is put back because the %m in the next log line prints it, and setting the
            // error code may have changed it.
            errno = err;
            syslog(LOG_ERR, "%s:%d Failed to rename[%s]->[%s], errno=%m", TLIBC_SRC_FILE, __LINE__, origin->szPath,
                   backup);
            return false;
        }
        // The extended attributes are kept in step with the folder, so they are renamed to the
        // backup path as well.
        if (TERVEARename(origin->szPath, backup, -1, nullptr) != 0) return false;
        share_->flags |= SHARE_ENC_LOCKED;
        auto ctx = EncContext(share_->szName, share_);
        ctx->keyMode = ENC_KEY_STORED;
        if (TERVShareEncryptionAction(SHARE_ENC_ACT_MOUNT, ctx.get()) != 0) {
            syslog(LOG_ERR, "%s:%d decrypt share [%s] failed.", TLIBC_SRC_FILE, __LINE__, share_->szName);
            return false;
        }
        source_ = backup;
        // Direct mode copies from the backup without staging. It also tells the later steps that
        // this run is an encryption.
        mode_ = SHARE_MOVE_DIRECT;
        return true;
    }

    // Chooses how the data gets to the new path: a rename put off until the end, nothing at all,
    // or a copy made now.
    bool MoveData()
    {
        if (hasMount_) {
            TLIBC_ERR_SET(TLIBC_ERR_PATH_NOT_USABLE);
            return false;
        }
        LogWriteBio(share_->szPath);
        bool same = false;
        if (!SameVolume(source_.c_str(), share_->szPath, &same)) return false;
        // From "/volume1/a" to "/volume1/b" a rename is enough, and FinishFolder does it after all
        // else succeeded. From "/volume1/a" to "/volume2/a" the data has to be copied. Decryption
        // also copies, even within one volume.
        if (same && mode_ == SHARE_MOVE_TO_TMP && !decrypt_) {
            renameOnly_ = true;
            return true;
        }
        TERV_SHARE *origin = stored_.get();
        if ((origin->flags & SHARE_ENCRYPTED) != 0 && TERVShareCheckFolderState(source_.c_str()) != 1) {
            // staged_ stays false here, so FinishFolder does not try to bring a copy out of
            // staging that was never made.
            moved_ = true;  // nothing there to move
            return true;
        }
        // The share is closed before its data is copied. In direct mode StartEncrypt has already
        // done so.
        if (mode_ != SHARE_MOVE_DIRECT && terv_share::ShareForbidAndStore(db_, origin, oldName_) != 0) {
            return false;
        }
        if (TERVShareMove(source_.c_str(), share_->szPath, mode_, opts_) != 0) {
            syslog(LOG_ERR, "%s:%d Failed to Copy share's data: step=0x%X, oldpath=%s, newpath=%s", TLIBC_SRC_FILE,
                   __LINE__, mode_, source_.c_str(), share_->szPath);
            return false;
        }
        // Set after the copy succeeded. When the copy itself fails, FinishFolder finds moved_
        // false and has nothing to discard.
        moved_ = true;
        staged_ = true;
        return true;
    }

    // Updates the settings that name the share or its path. Trouble with the copy destinations or
    // the anonymous FTP root fails the change; trouble with NFS, the default share or the service
    // link is logged and passed over.
    bool ChangeSettings()
    {
        TERV_SHARE *origin = stored_.get();
        if ((moved_ || renameOnly_) && TLIBCConfDefaultKeyIsYes("supportNFS") &&
            TERVNFSRuleChangePath(TERV_NFS_EXPORTS, origin->szPath, share_->szPath) != 0) {
            syslog(LOG_ERR, "%s:%d Failed to change path from %s to %s", TLIBC_SRC_FILE, __LINE__, origin->szPath,
                   share_->szPath);
        }
        if (!CopyDestination("sdcopy", "sdcopyfolder", USBCOPY_TYPE_SD, "SDCopy")) return false;
        if (!CopyDestination("usbcopy", "usbcopyfolder", USBCOPY_TYPE_USB, "USBCopy")) return false;

        char value[512];
        int rc = TLIBCFileGetKeyValue(TLIBC_INFO_FILE, "ftpanonymousroot", value, sizeof(value), 0);
        // A negative rc is a read error, 0 means there is no value to adjust. A stored value is
        // replaced if it names the old share, here without regard to case.
        if (rc < 0 || (rc > 0 && strcasecmp(value, oldName_) == 0 && !InfoSet("ftpanonymousroot", share_->szName))) {
            syslog(LOG_ERR, "%s:%d TLIBCFileGetKeyValue failed!! terverr=[0x%04X]", TLIBC_SRC_FILE, __LINE__,
                   TLIBCErrGet());
            return false;
        }

        char defshare[32];
        rc = TLIBCFileGetKeyValue(TLIBC_INFO_FILE, "defshare", defshare, sizeof(defshare), 0);
        const bool absent = rc <= 0;
        if (absent) snprintf(defshare, sizeof(defshare), "public");
        // A missing key counts as "public". Renaming "public" to "media" then writes "media",
        // while changing "docs" writes "public". A key that is present and names another share
        // gives null and stays as it is.
        const char *newDefault = strcmp(defshare, oldName_) == 0 ? share_->szName : absent ? "public" : nullptr;
        if (newDefault != nullptr && !InfoSet("defshare", newDefault)) {
            syslog(LOG_ERR, "%s:%d Failed to set key value(%s=\"%s\").", TLIBC_SRC_FILE, __LINE__, "defshare",
                   newDefault);
        }

        if (TERVServiceShareUpdate(oldName_, share_->szName, share_->szPath) != 0) {
            syslog(LOG_ERR, "%s:%d Failed to update service linke from %s to %s.", TLIBC_SRC_FILE, __LINE__, oldName_,
                   share_->szName);
        }
        return true;
    }

    // Returns true when there is nothing to do: the device lacks the capability, the key has no
    // value, or it names another share.
    bool CopyDestination(const char *capability, const char *key, int type, const char *what)
    {
        if (!TLIBCConfDefaultKeyIsYes(capability)) return true;
        char value[492];
        const int rc = TLIBCFileGetKeyValue(TLIBC_INFO_FILE, key, value, sizeof(value), 0);
        if (rc < 0 || (rc > 0 && strcmp(value, oldName_) == 0 && USBCopySetDestFolder(type, share_) != 0)) {
            syslog(LOG_ERR, "%s:%d Failed to get %s destination folder", TLIBC_SRC_FILE, __LINE__, what);
            return false;
        }
        return true;
    }

    // Finishes the encrypted side of a change. A decryption removes the old encrypted data, an
    // encryption writes the key, and an encrypted share that got a new path has its lower folder
    // and key moved along.
    bool EncryptionFollowUp()
    {
        TERV_SHARE *origin = stored_.get();
        if (decrypt_) {
            // Changes the record in memory for the action below; this class does not store origin
            // again. By now MoveData has staged the readable data, unless there was no source
            // folder.
            origin->flags &= ~static_cast<uint32_t>(SHARE_ENC_LOCKED);
            auto ctx = EncContext(share_->szName, origin);
            if (TERVShareEncryptionAction(SHARE_ENC_ACT_REMOVE, ctx.get()) != 0) {
                syslog(LOG_ERR, "%s:%d Delete old data failed.", TLIBC_SRC_FILE, __LINE__);
                return false;
            }
            return true;
        }
        // Direct mode is set by StartEncrypt alone, so this branch is the encryption case.
        if (mode_ == SHARE_MOVE_DIRECT) {
            if ((share_->flags & SHARE_AUTODECRYPT) != 0) return true;
            auto ctx = EncContext(share_->szName, share_);
            ctx->keyMode = ENC_KEY_STORED;
            if (TERVShareEncryptionAction(SHARE_ENC_ACT_KEY_WRITE, ctx.get()) != 0) {
                syslog(LOG_ERR, "%s:%d Key re-encrypt failed.", TLIBC_SRC_FILE, __LINE__);
                return false;
            }
            return true;
        }
        // The rest concerns a share that was encrypted before and has a new path. Plain shares and
        // changes of settings alone end here.
        if ((origin->flags & SHARE_ENCRYPTED) == 0 || !(moved_ || renameOnly_)) return true;
        const std::string newLower = EncPathGet(share_);
        if (newLower.empty()) return false;
        const std::string oldLower = EncPathGet(origin);
        if (oldLower.empty()) return false;
        if (renameOnly_) {
            // The lower folder is renamed at once, whereas the share's own folder waits for
            // FinishFolder.
            TLIBCFileRename(oldLower.c_str(), newLower.c_str());
        } else if (TERVShareMove(oldLower.c_str(), newLower.c_str(), SHARE_MOVE_VIA_TMP, opts_) != 0) {
            syslog(LOG_ERR, "%s:%d Failed to move data: old path: %s, new path: %s", TLIBC_SRC_FILE, __LINE__,
                   oldLower.c_str(), newLower.c_str());
            return false;
        }
        // The key action needs the record of the old name to find its key.
        auto ctx = EncContext(share_->szName, origin);
        if (TERVShareEncryptionAction(SHARE_ENC_ACT_RENAME, ctx.get()) != 0) {
            syslog(LOG_ERR, "%s:%d Failed to rename encrypted key [%s] -> [%s].", TLIBC_SRC_FILE, __LINE__, oldName_,
                   share_->szName);
            return false;
        }
        return true;
    }

    // Completes or rolls back a move once the change's outcome is known.
    // false when the share's data did not reach its new folder (its staged
    // copy was lost or could not be put there): the source stays, and so does
    // the closed state of the share in smb.conf.
    bool FinishFolder(bool success)
    {
        // If Names or an early check failed, moved_ and renameOnly_ are both false and nothing
        // happens here.
        if (moved_) {
            if (!success) {
                // Discards the staged copy; the source path is not passed, so the original data is
                // left out of it.
                TERVShareMove(nullptr, share_->szPath, SHARE_MOVE_TMP_REMOVE, nullptr);
            } else if (mode_ != SHARE_MOVE_DIRECT && staged_ &&
                       TERVShareMove(source_.c_str(), share_->szPath, SHARE_MOVE_FROM_TMP, nullptr) != 0) {
                syslog(LOG_ERR, "%s:%d Failed to Move tmp data to new share: old path: %s, new path: %s",
                       TLIBC_SRC_FILE, __LINE__, source_.c_str(), share_->szPath);
                // The failed last step is fatal when no folder stands at the new path. If one
                // does, the change goes on with the failure logged.
                if (TERVShareCheckFolderState(share_->szPath) != 1) return false;
            }
        } else if (renameOnly_ && success) {
            // Held back until now so that a failed change leaves the folder under its old path.
            // The attributes follow the folder.
            TLIBCFileRename(source_.c_str(), share_->szPath);
            TERVEARename(source_.c_str(), share_->szPath, -1, nullptr);
        }
        return true;
    }

    // Runs after the dump with the lock still held. The share is already stored by then, so
    // failures are logged and do not alter the result.
    void ShareMap()
    {
        if (oldName_ == nullptr) {
            if (TERVShareMapSet(share_->szName, share_, nullptr) != 0) {
                syslog(LOG_ERR, "%s:%d Failed to set share right map: [%s], errno=0x%04X", TLIBC_SRC_FILE, __LINE__,
                       share_->szName, TLIBCErrGet());
            }
            return;
        }
        // The entry is looked up by the old name; the record supplies the new one.
        if (TERVShareMapSet(oldName_, share_, nullptr) != 0) {
            syslog(LOG_ERR, "%s:%d Failed to set share right map: old name: %s, new name: %s, errno=0x%04X",
                   TLIBC_SRC_FILE, __LINE__, oldName_, share_->szName, TLIBCErrGet());
        }
        if (TERVAFPTimeMachineSet(oldName_, share_->szName) != 0) {
            syslog(LOG_ERR, "%s:%d Failed to rename time machine share: old: %s, new name: %s, errno=0x%04X",
                   TLIBC_SRC_FILE, __LINE__, oldName_, share_->szName, TLIBCErrGet());
        }
    }

    void AclDefault()
    {
        TLIBCProcExec("/usr/terv/bin/tervacltool", "-set-share-default-perm", share_->szPath, nullptr, nullptr);
    }

    void FollowUps()
    {
        const uint32_t flags = share_->flags;
        // An encrypted share that is locked is left out of the file index whatever its flag says.
        const bool indexable = (flags & SHARE_FILEINDEX) != 0 && !EncryptedAndLocked(flags);
        if (oldName_ == nullptr) {
            if (indexable) TERVShareFindexSet(1, share_->szName);
            if ((flags & SHARE_EDIT_ACL) != 0) AclDefault();
            return;
        }
        // Uses the record read before the call, because StartEncrypt and EncryptionFollowUp may
        // have changed the flags in stored_.
        const TERV_SHARE *origin = origin_;
        if (TERVBackupS2sWatchedShareUpdate(origin, share_) != 0) {
            syslog(LOG_ERR, "%s:%d Failed to update S2S watched share. remove share:[%s], add share:[%s]",
                   TLIBC_SRC_FILE, __LINE__, origin->szName, share_->szName);
        }
        const bool hadIndex = (origin->flags & SHARE_FILEINDEX) != 0;
        if (indexable && !hadIndex) TERVShareFindexSet(1, share_->szName);
        // Answers the removal notice that TERVShareSet sent for an indexed share, now under the
        // name it has after the change.
        if (indexable && hadIndex) TERVIndexFindexNotify(share_->szName, TERV_FINDEX_NOTIFY_CREATED);
        if ((flags & SHARE_EDIT_ACL) != 0 && (origin->flags & SHARE_EDIT_ACL) == 0) AclDefault();
        if ((flags & SHARE_MEDIAINDEX) != 0 && strcmp(origin->szPath, share_->szPath) != 0) {
            // Stays true if a volume cannot be determined, and then nothing is added. A move from
            // "/volume1/a" to "/volume2/a" adds the folder, a rename within "/volume1" does not.
            bool same = true;
            if (SameVolume(origin->szPath, share_->szPath, &same) && !same) {
                TERVIndexAdd(share_->szPath, nullptr, TERV_INDEX_FOLDER_ADDED);
            }
        }
    }

    const char *oldName_;
    TERV_SHARE *share_;
    const TERV_COPY_OPTS *opts_;
    const TERV_SHARE *origin_;  // as read before the call
    TERV_SHARE_DB *db_ = nullptr;
    SharePtr stored_;           // as stored, read under the lock
    bool hasMount_ = false;
    bool decrypt_ = false;
    // True once the data was copied, or when there was none to copy.
    bool moved_ = false;
    bool staged_ = false;       // a final step out of staging is due
    bool renameOnly_ = false;
    std::string source_;
    int mode_ = SHARE_MOVE_TO_TMP;
};

}  // namespace

// Null szOldName creates the share, otherwise the named one is changed. Returns 0 or -1 with the
// error state set by the failing step. pShare stays the caller's, but its flags and key length may
// be different afterwards.
int TERVShareSet(const char *szOldName, TERV_SHARE *pShare, const TERV_COPY_OPTS *pOpts)
{
    if (pShare == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // Samba would read a share named after one of its own sections as that
    // section ("[global]": the settings of the whole server).
    if (!BlTLIBIsShareName(pShare->szName) || TERVShareSectionTypeGet(pShare->szName) == 1) {
        syslog(LOG_ERR, "%s:%d Bad BlTLIBIsShareName with %s", TLIBC_SRC_FILE, __LINE__,
               pShare->szName != nullptr ? pShare->szName : "");
        TLIBC_ERR_SET(TLIBC_ERR_BAD_SHARE_NAME);
        return -1;
    }
    SharePtr origin;
    if (szOldName != nullptr) {
        origin = terv_share::ShareByName(szOldName);
        if (!origin) return -1;
        // A change needs both the old and the new volume to be writable. Creating is not checked
        // here, since Create accepts an existing folder on a read-only volume.
        if (terv_share::ShareVolumeWritableCheck(pShare->szPath) == 0 ||
            terv_share::ShareVolumeWritableCheck(origin->szPath) == 0) {
            return -1;
        }
    }
    // The space check applies when the index is newly switched on; a share that had it already is
    // not asked again.
    const bool gainsIndex = (pShare->flags & SHARE_FILEINDEX) != 0 &&
                            (!origin || (origin->flags & SHARE_FILEINDEX) == 0);
    if (gainsIndex) {
        const int rc = TERVIndexFindexIsSpaceEnough(pShare->szPath);
        if (rc < 0) return -1;
        if (rc == 0) {
            TLIBC_ERR_SET(TLIBC_ERR_WRITE_FAILED);
            return -1;
        }
    }
    IndexUndo undo = IndexUndo::None;
    // The index is told before the data moves, and undo remembers what to reverse. Flag on to off
    // switches it off now. Flag on in both records sends a removal notice, unless the old share
    // was locked.
    if (origin && (origin->flags & SHARE_FILEINDEX) != 0) {
        if ((pShare->flags & SHARE_FILEINDEX) == 0) {
            TERVShareFindexSet(2, origin->szName);
            undo = IndexUndo::Restore;
        } else if (!EncryptedAndLocked(origin->flags)) {
            TERVIndexFindexNotify(origin->szName, TERV_FINDEX_NOTIFY_REMOVING);
            undo = IndexUndo::Notify;
        }
    }

    ShareSetHookArgs hook{};
    hook.pOrigin = origin.get();
    hook.pShare = pShare;
    int result = -1;
    // If the plugin system cannot start, the run is skipped and the result stays -1.
    if (TERVPluginInit("share", "share_set", &hook.handle) != 0) {
        syslog(LOG_ERR, "%s:%d Fail to do plugin init" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
    } else {
        // A failing PRE hook is logged but does not veto the change.
        if (ShareSetPluginAction(TERV_PLUGIN_ACTION_PRE, &hook) != 0) {
            syslog(LOG_ERR, "%s:%d Fail to execute share plugin (PRE)", TLIBC_SRC_FILE, __LINE__);
        }
        ShareSetRun run(szOldName, pShare, pOpts, origin.get());
        result = run.Locked();
    }

    // Saves the error of the run, so that the POST hook, the plugin exit and the index undo do not
    // hide it from the caller.
    const ErrStateKeep kept;
    hook.result = result;
    if (hook.handle.initialised && ShareSetPluginAction(TERV_PLUGIN_ACTION_POST, &hook) != 0) {
        syslog(LOG_ERR, "%s:%d Fail to execute share plugin (POST)", TLIBC_SRC_FILE, __LINE__);
    }
    if (TERVPluginExit(&hook.handle) != 0) {
        syslog(LOG_ERR, "%s:%d Fail to do plugin exit" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
    }
    // Undone under the old name, since a failed change leaves the share with it. After a success
    // FollowUps has already informed the index.
    if (result != 0 && undo == IndexUndo::Restore) TERVShareFindexSet(1, origin->szName);
    if (result != 0 && undo == IndexUndo::Notify) TERVIndexFindexNotify(origin->szName, TERV_FINDEX_NOTIFY_CREATED);
    kept.Restore();
    return result;
}
