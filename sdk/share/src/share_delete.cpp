// Deleting shares: every trace of each share, one result code per share,
// and the folders set aside erased in the background.
#include <syslog.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "share_owner.h"
#include "share_set_internal.h"
#include "terv_afp.h"
#include "terv_backup.h"
#include "terv_fs_info.h"
#include "terv_index.h"
#include "terv_nfs.h"
#include "terv_service_folder.h"
#include "terv_share_enc.h"
#include "terv_share_map.h"
#include "terv_share_move.h"
#include "terv_share_set.h"
#include "terv_usbcopy.h"
#include "tlibc_conf.h"
#include "tlibc_file_key_value.h"
#include "tlibc_file_section.h"
#include "tlibc_mresult.h"
#include "tlibc_plugin.h"
#include "tlibc_proc.h"
#include "tlibc_str.h"

using tlibc::ErrStateKeep;
using terv_share::SharePtr;
using terv_share::SmbLockedDb;

// Deletes a batch of shares and records one result code for each. The entry point fills the result
// with a pending code; the run then reads the records under a shared lock, calls the PRE hook,
// deletes under an exclusive lock the items still pending, and calls the POST hook. The result
// codes are the state shared by these steps: an item that failed lookup is no longer pending and
// is skipped. Folders set aside are erased only after the configuration is written and the lock
// released. The hook arguments borrow the records, which the run owns.
struct ShareDeleteHookArgs {
    TERV_PLUGIN_HANDLE handle;
    int *pCoreErrors;
    int result;
    int nItems;
    TERV_SHARE **ppShares;
    int cleanData;
};

// Hands the whole batch to the plugins as numbered arguments, then runs the action. It serves both
// PRE and POST, with the codes and result of the moment. The handle must have been initialised.
// Setting goes on after a failed argument, but a single failure keeps the action from running.
int ShareDeletePluginAction(int action, ShareDeleteHookArgs *pArgs)
{
    if (pArgs == nullptr || pArgs->ppShares == nullptr || pArgs->pCoreErrors == nullptr || pArgs->nItems < 1) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    TERV_PLUGIN_HANDLE *h = &pArgs->handle;
    if (!h->initialised) return -1;
    int rc = TERVPluginSetIntArg(h, "NITEMS", pArgs->nItems);
    rc |= TERVPluginSetIntArg(h, "CLEAN_DATA", pArgs->cleanData);
    for (int i = 0; i < pArgs->nItems; ++i) {
        const TERV_SHARE *share = pArgs->ppShares[i];
        // An item without a record is left out, but the numbers follow the position in the
        // request: with the second of three missing, the hooks get SHARE_NAME_1 and SHARE_NAME_3
        // while NITEMS stays 3.
        if (share == nullptr) continue;
        // The longest name, "SHARE_OP_RESULT_" with a ten-digit number and the NUL, takes 27
        // bytes.
        char name[32], value[32];
        snprintf(name, sizeof(name), "SHARE_NAME_%d", i + 1);
        rc |= TERVPluginSetArg(h, name, share->szName);
        snprintf(name, sizeof(name), "SHARE_PATH_%d", i + 1);
        rc |= TERVPluginSetArg(h, name, share->szPath);
        snprintf(name, sizeof(name), "SHARE_STATUS_%d", i + 1);
        ShareStatusString(share->flags, value, sizeof(value));
        rc |= TERVPluginSetArg(h, name, value);
        snprintf(name, sizeof(name), "SHARE_OP_RESULT_%d", i + 1);
        // Codes are passed as hexadecimal of at least four digits, so a deleted share shows as
        // 0x0000.
        snprintf(value, sizeof(value), "0x%04X", static_cast<unsigned>(pArgs->pCoreErrors[i]));
        rc |= TERVPluginSetArg(h, name, value);
    }
    rc |= TERVPluginSetIntArg(h, "RESULT", pArgs->result);
    if (rc != 0) return -1;
    return TERVPluginAction(action, h);
}

namespace {

constexpr int kServiceSurveillance = 9;

// The code of an item not (yet) deleted.
constexpr int kPending = TLIBC_ERR_EXEC_FAILED;

// A zeroed head whose name is the requested name and whose path is empty,
// so the hooks still see the item.
TERV_SHARE *PlaceholderShare(const char *name)
{
    const size_t len = strlen(name);
    // The 2 extra bytes are the name's NUL and one more zero byte, which serves as the shared
    // empty string. For "abc" the area is 5 bytes and the empty string is at index 4.
    const size_t size = sizeof(TERV_SHARE) + len + 2;
    auto *share = static_cast<TERV_SHARE *>(calloc(1, size));
    if (share == nullptr) return nullptr;
    char *area = reinterpret_cast<char *>(share + 1);
    memcpy(area, name, len + 1);
    char *empty = area + len + 1;
    share->szName = area;
    share->szComment = share->szPath = share->szInvalidUsers = share->szWriteList = share->szReadList = empty;
    share->cbAlloc = static_cast<int>(size);
    share->cbData = static_cast<int>(size);
    return share;
}

class ShareDeleteRun {
public:
    ShareDeleteRun(const char **names, int count, int cleanData, TLIB_MRESULT *result)
        : names_(names), count_(count), cleanData_(cleanData), mresult_(result), shares_(count)
    {
    }

    int Run()
    {
        if (!Lookup()) return -1;
        // When no record could be read there is nothing to delete, so no hook runs; the reasons
        // are in the item codes.
        if (!anyRead_) return -1;

        hook_.pCoreErrors = TLIBCMResultCoreErrorsGet(mresult_);
        if (hook_.pCoreErrors == nullptr) syslog(LOG_ERR, "%s:%d TLIBCMResultCoreErrorsGet fail", TLIBC_SRC_FILE, __LINE__);
        hook_.nItems = count_;
        hook_.cleanData = cleanData_;
        records_.resize(static_cast<size_t>(count_));
        // Plain pointers to the records held by shares_. hook_ keeps the address of this array for
        // both calls, so records_ must not be resized and shares_ not reset until the POST hook is
        // done.
        for (int i = 0; i < count_; ++i) records_[static_cast<size_t>(i)] = shares_[static_cast<size_t>(i)].get();
        hook_.ppShares = records_.data();
        if (TERVPluginInit("share", "share_delete", &hook_.handle) != 0) {
            syslog(LOG_ERR, "%s:%d Fail to do plugin init" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
            TERVPluginExit(&hook_.handle);
            return -1;
        }
        // A failing PRE hook is logged and does not hold back the deletion.
        if (ShareDeletePluginAction(TERV_PLUGIN_ACTION_PRE, &hook_) != 0) {
            syslog(LOG_ERR, "%s:%d Fail to execute share plugin (PRE)", TLIBC_SRC_FILE, __LINE__);
        }

        const int result = Delete();

        // Saves the error state that Delete() left, because the POST hook and the plugin exit may
        // overwrite it before the caller reads it.
        const ErrStateKeep kept;
        hook_.result = result;
        if (ShareDeletePluginAction(TERV_PLUGIN_ACTION_POST, &hook_) != 0) {
            syslog(LOG_ERR, "%s:%d Fail to execute share plugin (POST)", TLIBC_SRC_FILE, __LINE__);
        }
        if (TERVPluginExit(&hook_.handle) != 0) {
            syslog(LOG_ERR, "%s:%d Fail to do plugin exit" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
        }
        kept.Restore();
        return result;
    }

private:
    bool SetItem(int i, int code)
    {
        if (TLIBCMResultSetCoreError(mresult_, static_cast<uint32_t>(i), code) == 0) return true;
        syslog(LOG_DEBUG, "%s:%d TLIBCMResultSetCoreError fail", TLIBC_SRC_FILE, __LINE__);
        return false;
    }

    int Item(int i) const { return mresult_->coreErrors[i]; }

    // Reads all records before anything is changed. It returns false only when the lock, the
    // database or the result cannot be used; a share that is missing just gets its code. The lock
    // object ends with this method, before Delete() asks for the exclusive lock.
    bool Lookup()
    {
        SmbLockedDb db(TLIBC_LOCK_SHARED_NB);
        if (!db.Locked() || db.get() == nullptr) return false;
        for (int i = 0; i < count_; ++i) {
            const char *name = names_[i];
            // Such an item gets no placeholder either, since there is no name to show; its slot
            // stays null and the hook arguments skip it.
            if (name == nullptr || name[0] == '\0') {
                if (!SetItem(i, TLIBC_ERR_BAD_PARAMETER)) return false;
                continue;
            }
            TERV_SHARE *share = nullptr;
            if (TERVShareDBGet(db.get(), name, &share) == 0) {
                shares_[static_cast<size_t>(i)].reset(share);
                anyRead_ = true;
                continue;
            }
            // A failed read may still have left an allocated record behind.
            TERVShareFree(share);
            syslog(LOG_ERR, "%s:%d Fail to get share info", TLIBC_SRC_FILE, __LINE__);
            if (!SetItem(i, TLIBCErrGet())) return false;
            shares_[static_cast<size_t>(i)].reset(PlaceholderShare(name));
        }
        return true;
    }

    // Returns 0 when at least one share was deleted and no plugin error was recorded. The copy
    // destinations are read before the lock is taken, so a failure there leaves the shares
    // untouched.
    int Delete()
    {
        const bool nfs = TLIBCConfDefaultKeyIsYes("supportNFS");
        // Without the matching feature the buffer stays empty. It then matches no item, as
        // Lookup() has turned empty names away.
        char sdDest[492] = {}, usbDest[492] = {};
        if (TLIBCConfDefaultKeyIsYes("sdcopy") && USBCopyGetDestFolder(USBCOPY_TYPE_SD, sdDest, sizeof(sdDest)) != 0) {
            syslog(LOG_ERR, "%s:%d Failed to get SDCopy destination folder", TLIBC_SRC_FILE, __LINE__);
            return -1;
        }
        if (TLIBCConfDefaultKeyIsYes("usbcopy") &&
            USBCopyGetDestFolder(USBCOPY_TYPE_USB, usbDest, sizeof(usbDest)) != 0) {
            syslog(LOG_ERR, "%s:%d Failed to get USBCopy destination folder", TLIBC_SRC_FILE, __LINE__);
            return -1;
        }

        SmbLockedDb db(TLIBC_LOCK_EXCLUSIVE_NB);
        if (!db.Locked()) {
            syslog(LOG_ERR, "%s:%d Cannot lock smb.conf.", TLIBC_SRC_FILE, __LINE__);
            return -1;
        }
        if (db.get() == nullptr) {
            syslog(LOG_ERR, "%s:%d Connot open the database.", TLIBC_SRC_FILE, __LINE__);
            return -1;
        }
        struct stat st {};
        const bool mapExists = stat(TERV_SHARE_MAP, &st) == 0 && S_ISREG(st.st_mode);
        // Cleared so that, if no share gets deleted, a code found afterwards comes from the loop;
        // with none, share not found is reported.
        TLIBCErrSetCode(0);

        std::vector<std::string> setAside;
        bool dumpNeeded = false, anyDone = false, sdDeleted = false, usbDeleted = false;
        for (int i = 0; i < count_; ++i) {
            // Only items still holding the initial code are handled, so one that failed in
            // Lookup() keeps its own code.
            if (Item(i) != kPending) continue;
            TERV_SHARE *share = shares_[static_cast<size_t>(i)].get();
            if (share == nullptr) return -1;
            const char *name = names_[i];
            const char *path = share->szPath;
            const bool encrypted = (share->flags & SHARE_ENCRYPTED) != 0;

            const int mounts = TERVFSHasMountPoint(path);
            // Being unable to tell is only logged and the deletion goes on. A known mount that
            // cannot be released stops this item instead, before its folder or record is touched;
            // encrypted shares skip the unmounting here and go through the purge action below.
            if (mounts < 0) {
                syslog(LOG_ERR, "%s:%d Fail to check TERVFSHasMountPoint(%s)" TLIBC_ERR_FMT, TLIBC_SRC_FILE,
                       __LINE__, path, TLIBC_ERR_ARGS);
            } else if (mounts == 1 && !encrypted && TERVFSIsoRemoteUnmount(path, 0x1A0, 1) != 0) {
                syslog(LOG_ERR,
                       "%s:%d Fail to delete share (%s, %s), because fail to unmount iso/remote mount points",
                       TLIBC_SRC_FILE, __LINE__, name, path);
                if (!SetItem(i, TLIBC_ERR_UNMOUNT_FAILED)) return -1;
                continue;
            }
            // Sent while the folder and the record are still in place.
            if ((share->flags & SHARE_FILEINDEX) != 0) TERVIndexFindexNotify(name, TERV_FINDEX_NOTIFY_REMOVING);
            // A path such as "/volumeUSB1/x" has its section dropped from the map file, whereas
            // one under "/volume1" does not.
            if (mapExists && (tlibc::StartsWith(path, "/volumeUSB") || tlibc::StartsWith(path, "/volumeSATA"))) {
                TLIBCFileRemoveSection(TERV_SHARE_MAP, name);
            }
            if (strcmp(name, sdDest) == 0) sdDeleted = true;
            if (strcmp(name, usbDest) == 0) usbDeleted = true;
            TERVIndexDelete(path, TERV_INDEX_FILE_REMOVED);
            if (encrypted) {
                auto ctx = std::make_unique<TERV_SHARE_ENC_CTX>();
                memset(ctx.get(), 0, sizeof(*ctx));
                snprintf(ctx->szName, sizeof(ctx->szName), "%s", name);
                ctx->pShare = share;
                TERVShareEncryptionAction(SHARE_ENC_ACT_REMOVE_PURGE, ctx.get());
            }
            // With cleanData 1 the folder is only moved aside while the lock is held, and the slow
            // erasing is left for later. If the move fails, the record stays and the item gets the
            // error code, so the share remains usable.
            if (cleanData_ == 1) {
                char aside[4095];
                if (TERVShareMove2Tmp(path, aside, sizeof(aside)) != 0) {
                    syslog(LOG_WARNING, "%s:%d TERVShareMove2Tmp() failed; szPath == [%s]", TLIBC_SRC_FILE,
                           __LINE__, path);
                    if (!SetItem(i, TLIBCErrGet())) return -1;
                    continue;
                }
                setAside.emplace_back(aside);
                dumpNeeded = true;
            } else if (SHAREIRemoveDir(path, 1) > 0) {
                dumpNeeded = true;
            } else {
                syslog(LOG_WARNING, "%s:%d SHAREIRemoveDir() failed; szPath == [%s]", TLIBC_SRC_FILE, __LINE__,
                       path);
            }
            // A record that is already gone is accepted, as the lock was given up between the
            // lookup and this point.
            if (TERVShareDBDelete(db.get(), name) != 0 && TLIBCErrGet() != TLIBC_ERR_KEY_NOT_FOUND) {
                syslog(LOG_WARNING, "%s:%d Failed to delete the share: %s", TLIBC_SRC_FILE, __LINE__, name);
            }
            // Set before the traces are cleared: a failure there is logged but does not change the
            // item's code.
            if (!SetItem(i, 0)) return -1;
            ClearTraces(share, name, nfs);
            anyDone = true;
        }
        if (!anyDone) {
            if (TLIBCErrGet() == 0) TLIBC_ERR_SET(TLIBC_ERR_SHARE_NOT_FOUND);
            return -1;
        }
        // False means that even the plugin error could not be recorded. A failed reset that was
        // recorded lets the run go on to the dump and makes the final result -1.
        if (sdDeleted && !ResetDestination(USBCOPY_TYPE_SD, sdDest)) return -1;
        if (usbDeleted && !ResetDestination(USBCOPY_TYPE_USB, usbDest)) return -1;
        // On failure all items go back to the pending code, also those that had a code of their
        // own, and the return comes before the erasing starts.
        if (dumpNeeded && TERVShareDBDump(db.get()) != 0) {
            // The folders set aside stay where they are.
            for (int i = 0; i < count_; ++i) SetItem(i, kPending);
            return -1;
        }
        // Released before the erasing is started, so that others need not wait for smb.conf while
        // large folders are removed.
        db.Release();
        if (!setAside.empty()) RemoveInBackground(setAside);
        // Covers both a destination that was not reset and an rm that could not be started. Shares
        // may have been deleted all the same, and the item codes show which.
        if (TLIBCMResultPluginSuccess(mresult_) == 0) return -1;
        // One deleted share is enough for 0: with one success and one failed unmount the caller
        // gets 0 and has to look at the items for the failure.
        for (int i = 0; i < count_; ++i)
            if (Item(i) == 0) return 0;
        return -1;
    }

    // Removes what other services keep about the share. The steps are independent: a failure is
    // logged and the next one still runs. It works from the record in memory, since the stored one
    // may be gone already.
    void ClearTraces(const TERV_SHARE *share, const char *name, bool nfs)
    {
        if (TERVAFPTimeMachineDel(name) != 0) {
            syslog(LOG_ERR, "%s:%d Failed to remove time machine share: %s", TLIBC_SRC_FILE, __LINE__, name);
        }
        if (nfs && TERVNFSRuleRemove(TERV_NFS_EXPORTS, share->szPath) != 0) {
            syslog(LOG_WARNING, "%s:%d Failed to remove the rule of path: %s", TLIBC_SRC_FILE, __LINE__,
                   share->szPath);
        }
        if (TERVBackupS2sWatchedShareDelete(share) != 0) {
            syslog(LOG_ERR, "%s:%d Failed to delete S2S watched-share. shareName:[%s]", TLIBC_SRC_FILE, __LINE__,
                   name);
        }
        // An anonymous FTP root that names this share would point at nothing, so it is emptied.
        // The chroot setting is switched off only along with it, and only if it was "yes".
        if (TLIBCFileCheckKeyValue(TLIBC_INFO_FILE, "ftpanonymousroot", name, 0) == 1) {
            if (TLIBCINFOSetKeyValue("ftpanonymousroot", "") != 0) {
                syslog(LOG_ERR, "%s:%d Failed to clean ftpanonymousroot of /etc/tervinfo.conf", TLIBC_SRC_FILE,
                       __LINE__);
            }
            if (TLIBCFileCheckKeyValue(TLIBC_INFO_FILE, "ftpanonymouschroot", "yes", 0) == 1 &&
                TLIBCINFOSetKeyValue("ftpanonymouschroot", "no") != 0) {
                syslog(LOG_ERR, "%s:%d Failed to set ftpanonymouschroot of /etc/tervinfo.conf", TLIBC_SRC_FILE,
                       __LINE__);
            }
        }
        const int id = TERVServiceIdGet(name);
        if (id > 0) {
            syslog(LOG_ERR, "%s:%d Start to del %s with id %d", TLIBC_SRC_FILE, __LINE__, name, id);
            if (TERVServiceLinkRemove(id) != 0) {
                syslog(LOG_ERR, "%s:%d Failed to delete %s with service id: %d", TLIBC_SRC_FILE, __LINE__, name, id);
            }
            // The trailing '&' makes the shell return at once, so the check covers starting the
            // command and not its outcome.
            if (id == kServiceSurveillance && TLIBCProcShellRun("/usr/terv/bin/camevent -b &") != 0) {
                syslog(LOG_ERR, "%s:%d Failed to delete Surveillance DB entries of event", TLIBC_SRC_FILE, __LINE__);
            }
        }
    }

    // The result tells whether the run may go on, not whether the reset worked: a failed reset
    // still gives true once it is recorded as a plugin error.
    bool ResetDestination(int type, const char *dest)
    {
        if (USBCopyResetShareFolder(type, dest, dest) > 0) return true;
        syslog(LOG_ERR, "%s:%d Failed to reset share folder: %s", TLIBC_SRC_FILE, __LINE__, dest);
        if (TLIBCMResultSetPluginError(mresult_) == 0) return true;
        syslog(LOG_DEBUG, "%s:%d TLIBCMResultSetPluginError fail", TLIBC_SRC_FILE, __LINE__);
        return false;
    }

    void RemoveInBackground(const std::vector<std::string> &paths)
    {
        // argv borrows the characters of the strings in paths, so these must stay unchanged until
        // the call returns. The list has to end with a null pointer.
        std::vector<char *> argv{const_cast<char *>("/bin/rm"), const_cast<char *>("-rf")};
        for (const std::string &p : paths) argv.push_back(const_cast<char *>(p.c_str()));
        argv.push_back(nullptr);
        if (TLIBCProcExecv("/bin/rm", argv.data(), 0) != 0) {
            const int err = errno;
            syslog(LOG_ERR, "%s:%d Remove shares failed. errno=%d/%m", TLIBC_SRC_FILE, __LINE__, err);
            TLIBC_ERR_SET(TLIBC_ERR_REMOVE_FAILED);
            TLIBCMResultSetPluginError(mresult_);
        }
    }

    const char **names_;
    int count_;
    int cleanData_;
    TLIB_MRESULT *mresult_;
    std::vector<SharePtr> shares_;
    std::vector<TERV_SHARE *> records_;
    ShareDeleteHookArgs hook_{};
    bool anyRead_ = false;
};

}  // namespace

// The caller supplies an existing result, which is resized to one code per name. Its pointer may
// change and becomes null if resizing fails, so the old value must not be used afterwards. A count
// of 0 succeeds and leaves the result as it was.
int TERVShareDelete(const char **pszNames, int count, int cleanData, TLIB_MRESULT **ppResult)
{
    if (pszNames == nullptr || count < 0 || ppResult == nullptr || *ppResult == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    if (count == 0) return 0;
    // The initial code has to be kPending, as Delete() handles only the items that still hold it.
    TLIB_MRESULT *resized = TLIBCMResultInit(*ppResult, static_cast<uint32_t>(count), kPending);
    if (resized == nullptr) {
        *ppResult = nullptr;
        return -1;
    }
    *ppResult = resized;
    ShareDeleteRun run(pszNames, count, cleanData, resized);
    return run.Run();
}
