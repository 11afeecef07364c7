// The Mac metadata of a copied or moved object follows it: converted
// between the "._" companions of FAT-like file systems and the stream files
// of native ones, the per-file directory carried along, the index queues
// told and the destination marked for backup.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "ea_walk.h"
#include "terv_copy.h"
#include "terv_ea.h"
#include "terv_fs_info.h"
#include "terv_index.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"

namespace {

constexpr int kPathBuf = 4096;
constexpr int kFsNative = 2;
constexpr const char *kFunc = "TERVEACopy";

// Tells the sides that keep metadata in "._" companions from the others; FirstStage chooses its
// conversion by this.
bool FatLike(int type)
{
    return type == 1 || type == 4;
}

// A link in the destination's place is no folder of the copy's.
bool IsDir(const char *path)
{
    struct stat st;
    return lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Metadata folders are walked without following a link: users write there.
void RemoveTree(const char *path)
{
    if (!terv_share::MetaRemoveTree(path)) {
        syslog(LOG_ERR, "%s:%d Failed to rm -rf %s. %m", TLIBC_SRC_FILE, __LINE__, path);
    }
}

void LogTooLong(const char *path)
{
    syslog(LOG_ERR, "%s:%d filename too long: [%s].", TLIBC_SRC_FILE, __LINE__, path);
}

// Reads the code that the last failing path helper left, so ask before another call can set a new
// one.
bool TooLong()
{
    return TLIBCErrGet() == TLIBC_ERR_PATH_TOO_LONG;
}

// Outcome of the first stage: go on, end with 0, or fail.
enum class Stage { kGoOn, kEnd, kFail };

// Carries the metadata of one object, for one Run: the run itself changes s_, d_, dirMeta_ and the
// two remembered paths, which later steps then read. The source and destination paths are kept as
// bare pointers, so the caller's strings must outlive the object.
class EACopy {
public:
    EACopy(const char *src, const char *dst, int move, int dirMeta, int s, int d, int findex, int media)
        : src_(src), dst_(dst), move_(move), dirMeta_(dirMeta), s_(s), d_(d), findex_(findex), media_(media)
    {
    }

    // Whether every stream was carried.
    bool Whole() const { return whole_; }

    // The order matters: the types choose the conversion, the source's converted files go only
    // after both conversion steps, and the queues hear of the object last. A stage that ends early
    // with 0 skips all of this, the removal and the notices included.
    int Run()
    {
        if (!Types()) return -1;
        Stage stage = FirstStage();
        if (stage == Stage::kEnd) return 0;
        if (stage == Stage::kFail) return -1;
        // A failure here does not stop the run or change its result; it is only kept in whole_,
        // which Whole() reports.
        if (EACopyByFSType(src_, dst_, move_, s_, d_) < 0) whole_ = false;
        if (move_) RemoveConverted();
        if (dirMeta_ && CarryPerFileDir() != 0) return -1;
        Notify();
        return 0;
    }

private:
    // Looks up only the types passed as -1; a caller that knows them already saves the lookup.
    bool Types()
    {
        if (s_ == -1) {
            s_ = TERVGetFSType(src_, 1);
            if (s_ < 0) {
                syslog(LOG_ERR, "%s:%d(%s) Failed to get fs type of %s.\n", TLIBC_SRC_FILE, __LINE__, kFunc, src_);
                return false;
            }
        }
        if (d_ == -1) {
            const char *slash = strrchr(dst_, '/');
            if (slash == nullptr) {
                syslog(LOG_ERR, "%s:%d(%s) Failed to strrchr '/' of %s, reason=%s.\n", TLIBC_SRC_FILE, __LINE__, kFunc,
                       dst_, strerror(errno));
                return false;
            }
            // The destination is judged by its parent folder, so it need not exist itself: "/a/b"
            // asks for "/a", while "/b" leaves an empty string and asks for "/".
            std::string dir(dst_, slash - dst_);
            d_ = TERVGetFSType(dir.empty() ? "/" : dir.c_str(), 1);
            if (d_ < 0) {
                syslog(LOG_ERR, "%s:%d(%s) Failed to get fs type of %s.\n", TLIBC_SRC_FILE, __LINE__, kFunc, dst_);
                return false;
            }
        }
        return true;
    }

    // Picks the conversion from the pair of types: 1 to 4 carries a companion over, 1 to 2 turns
    // it into a stream file, 2 to 1 does the reverse. Pairs outside these cases convert nothing
    // here and go on.
    Stage FirstStage()
    {
        const bool fs = FatLike(s_), fd = FatLike(d_);
        if (fs && fd) return CompanionToCompanion();
        if (fs && d_ == kFsNative) return CompanionToStream();
        if (s_ == kFsNative && fd) return StreamToCompanion();
        // With no FAT-like side the per-file directory is carried whatever the caller asked for,
        // and RemoveConverted has nothing to do.
        if (!fs && !fd) dirMeta_ = 1;
        return Stage::kGoOn;
    }

    Stage CompanionToCompanion()
    {
        char from[kPathBuf], to[kPathBuf];
        if (TERVEAAdPath(src_, from, sizeof from) != 0 || TERVEAAdPath(dst_, to, sizeof to) != 0) {
            // A path that does not fit ends the whole run with 0 after a log line; another path
            // failure makes it fail.
            if (!TooLong()) return Stage::kFail;
            LogTooLong(src_);
            LogTooLong(dst_);
            return Stage::kEnd;
        }
        // Both companions beneath their folders: a link or another's file
        // linked in at the source is refused (logged), a link at the
        // destination replaced, never written through. As with a copy that
        // ran and failed, a companion not carried does not stop the rest.
        tlibc::Fd carried(terv_share::MetaCarry(from, to, false));
        converted_ = from;
        return Stage::kGoOn;
    }

    // Turns the source's companion into the destination's resource stream. The tests run left to
    // right, so the destination's metadata directory is prepared before the stream path in it is
    // built.
    Stage CompanionToStream()
    {
        char from[kPathBuf], dir[kPathBuf], to[kPathBuf];
        if (TERVEAAdPath(src_, from, sizeof from) != 0 || EAPrepareDstDir(TERV_EA_LAYOUT_FLAT, dst_, dir, sizeof dir) != 0 ||
            TERVEAPath(TERV_EA_LAYOUT_FLAT, dst_, TERV_EA_RESOURCE_NAME, to, sizeof to) != 0) {
            if (TooLong()) {
                LogTooLong(src_);
                return Stage::kEnd;
            }
            syslog(LOG_ERR, "%s:%d Fail to generate path." TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
            return Stage::kFail;
        }
        int rc = EACopyAdoubleV2(from, to, EA_ADOUBLE_TO_STREAM);
        if (rc < 0) {
            syslog(LOG_ERR, "%s:%d Failed to copy %s to %s, reason = %d.\n", TLIBC_SRC_FILE, __LINE__, from, to, rc);
            return Stage::kFail;
        }
        // Set only after a successful conversion: a failure above ends the run before a move could
        // remove the source companion.
        converted_ = from;
        return Stage::kGoOn;
    }

    Stage StreamToCompanion()
    {
        // The result steers the stage: -1 fails it, 2 means no resource stream, and other values
        // go on to convert. With 2 converted_ stays empty, so a move has no converted file to
        // unlink.
        int up = TERVEAUpgrade(src_, TERV_EA_RESOURCE_NAME);
        if (up == -1) {
            syslog(LOG_ERR, "%s:%d Fail to upgrade %s. TervErr=" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
                   TERV_EA_RESOURCE_NAME, TLIBC_ERR_ARGS);
            return Stage::kFail;
        }
        // Without a resource stream there is nothing to convert here; the
        // attributes still reach the companion below.
        if (up == 2) return Stage::kGoOn;
        char from[kPathBuf], to[kPathBuf], fat[kPathBuf - 1];
        if (TERVEAPath(TERV_EA_LAYOUT_FLAT, src_, TERV_EA_RESOURCE_NAME, from, sizeof from) != 0) {
            syslog(LOG_ERR, "%s:%d Fail to generate path of %s.", TLIBC_SRC_FILE, __LINE__, src_);
            return Stage::kFail;
        }
        if (TERVEAAdPath(dst_, to, sizeof to) != 0) {
            if (TooLong()) {
                LogTooLong(dst_);
                return Stage::kEnd;
            }
            syslog(LOG_ERR, "%s:%d Fail to generate path of %s.", TLIBC_SRC_FILE, __LINE__, dst_);
            return Stage::kFail;
        }
        // The companion's name comes from a destination name that may hold characters FAT refuses:
        // "._a:b" is written as "._a-b". Only the last component changes, not the folders above
        // it.
        if (TERVCopyStrReplaceFatReservedChar(to, fat, sizeof fat) < 0) return Stage::kFail;
        int rc = EACopyAdoubleV2(from, fat, EA_ADOUBLE_TO_AD);
        if (rc < 0) {
            syslog(LOG_ERR, "%s:%d Failed to copy %s to %s, reason = %d.", TLIBC_SRC_FILE, __LINE__, from, fat, rc);
            return Stage::kFail;
        }
        converted_ = from;
        // The same path serves twice in a move: RemoveConverted unlinks the file, and Notify later
        // hands the path to EARemoveEmptyEADir.
        remembered_ = from;
        return Stage::kGoOn;
    }

    // Runs only for a move, and drops the source metadata that has its new form at the
    // destination.
    void RemoveConverted()
    {
        if (s_ == kFsNative && FatLike(d_)) {
            int up = TERVEAUpgrade(src_, TERV_EA_STREAM_NAME);
            char path[kPathBuf];
            if ((up == 0 || up == 1) &&
                TERVEAPath(TERV_EA_LAYOUT_FLAT, src_, TERV_EA_STREAM_NAME, path, sizeof path) == 0) {
                terv_share::MetaUnlink(path);
            }
            // With dirMeta_ set the directory must stay for now, because CarryPerFileDir has yet
            // to read it and removes it afterwards.
            if (!dirMeta_ && TERVEADirPath(TERV_EA_LAYOUT_DIR, src_, path, sizeof path) == 0) RemoveTree(path);
        }
        // A file that is already gone (ENOENT) is as good as removed. Another failure only sets
        // the error code, and the run goes on.
        if ((FatLike(s_) || FatLike(d_)) && !converted_.empty() && !terv_share::MetaUnlink(converted_.c_str()) &&
            errno != ENOENT) {
            TLIBC_ERR_SET(TLIBC_ERR_EXEC_FAILED);
        }
    }

    // The regular files of the source's per-file directory go to the
    // destination's, which starts empty.
    int CarryPerFileDir()
    {
        char from[kPathBuf], to[kPathBuf];
        if (TERVEADirPath(TERV_EA_LAYOUT_DIR, src_, from, sizeof from) != 0) return -1;
        struct stat st;
        tlibc::Beneath fromAt;
        // Without a per-file directory at the source there is nothing to carry, so this succeeds
        // before a directory is prepared at the destination.
        if (!terv_share::MetaParent(from, fromAt) ||
            fstatat(fromAt.dir, fromAt.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return 0;
        }
        // Returning -1 from here keeps Run from reaching Notify, so a move tells the queues about
        // the cleaned source on the spot. A copy leaves the source as it is.
        if (EAPrepareDstDir(TERV_EA_LAYOUT_DIR, dst_, to, sizeof to) != 0) {
            if (!move_) return -1;
            RemoveTree(from);
            EARemoveEmptyEADir(from);
            if (media_) TERVIndexAdd(dst_, nullptr, TERV_INDEX_FILE_REMOVED);
            if (findex_) TERVIndexFindexAdd(src_, nullptr, TERV_FINDEX_CLEANED);
            return -1;
        }
        tlibc::Fd fromFd(tlibc::OpenFolderBeneath(fromAt.dir, fromAt.name));
        tlibc::Fd toFd(terv_share::MetaOpenFolder(to));
        // fdopendir takes over the descriptor it is given and closedir closes it, so the listing
        // gets a duplicate while fromFd stays usable for the lookups and removals in the loop.
        const int own = fromFd.get() < 0 || toFd.get() < 0 ? -1 : fcntl(fromFd.get(), F_DUPFD_CLOEXEC, 0);
        tlibc::Dir dir(own < 0 ? nullptr : fdopendir(own));
        if (!dir) {
            const int err = errno;
            // A failed fdopendir leaves the duplicate with its caller, which must close it; errno
            // is saved around the close so that the log shows the real reason.
            if (own >= 0) close(own);
            errno = err;
            syslog(LOG_ERR, "%s:%d Failed to opendir %s, reason = %s.", TLIBC_SRC_FILE, __LINE__, from,
                   strerror(errno));
            return -1;
        }
        while (const dirent *e = readdir(dir.get())) {
            if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
            bool regular;
            // readdir may give no type (DT_UNKNOWN), and then the entry itself is asked. A link is
            // not followed, so it never passes as a regular file.
            if (s_ == 0 || e->d_type == DT_UNKNOWN) {
                if (fstatat(fromFd.get(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    syslog(LOG_ERR, "%s:%d failed to stat src path = %s/%s, reason=%s", TLIBC_SRC_FILE, __LINE__,
                           from, e->d_name, strerror(errno));
                    continue;
                }
                regular = S_ISREG(st.st_mode);
            } else {
                regular = e->d_type == DT_REG;
            }
            if (regular) {
                // By descriptor on both sides: a link planted at the target
                // is replaced, never written through, and the mode goes to
                // the file carried, never to what the name holds by now.
                tlibc::Fd carried(terv_share::MetaCarryFile(fromFd.get(), e->d_name, toFd.get(), e->d_name, move_));
                if (carried.get() < 0) {
                    syslog(LOG_ERR, "%s:%d Failed to cp -f %s/%s. %m", TLIBC_SRC_FILE, __LINE__, from, e->d_name);
                } else {
                    // fchmod is not subject to the umask, so the mode becomes exactly 0777.
                    fchmod(carried.get(), 0777);
                }
            }
            // Stands outside the test for regular files: in a move, links and subfolders are
            // removed here though they are not carried.
            if (move_ && !tlibc::RemoveTreeAt(fromFd.get(), e->d_name)) {
                syslog(LOG_ERR, "%s:%d Failed to rm -rf %s/%s. %m", TLIBC_SRC_FILE, __LINE__, from, e->d_name);
            }
        }
        if (move_) RemoveTree(from);
        remembered_ = from;
        return 0;
    }

    // Comes last so that the queues hear of an object whose metadata is in place. A move is one
    // rename with both paths for the media index, but a removal and an arrival for the other
    // queue.
    void Notify()
    {
        if (move_) {
            if (!remembered_.empty()) EARemoveEmptyEADir(remembered_.c_str());
            if (media_) TERVIndexAdd(dst_, src_, TERV_INDEX_FILE_RENAMED);
            if (findex_) {
                TERVIndexFindexAdd(src_, nullptr, TERV_FINDEX_REMOVED);
                TERVIndexFindexAdd(dst_, nullptr, TERV_FINDEX_MOVED_IN);
            }
        } else {
            // The kind is read from the destination on disk, so it must exist by now; a link there
            // is announced as a file.
            if (media_) TERVIndexAdd(dst_, nullptr, IsDir(dst_) ? TERV_INDEX_FOLDER_ADDED : TERV_INDEX_FILE_ADDED);
            if (findex_) TERVIndexFindexAdd(dst_, nullptr, TERV_FINDEX_COPIED);
        }
        EASetArchiveBit(dst_);
    }

    const char *src_;
    const char *dst_;
    int move_;
    // Starts as the caller's flag; FirstStage may raise it to 1.
    int dirMeta_;
    int s_;
    int d_;
    int findex_;
    int media_;
    bool whole_ = true;
    std::string converted_;   // the source file the first stage converted
    std::string remembered_;  // a source path inside "@eaDir", for the clean-up
};

}  // namespace

// Stricter than TERVEACopy: true needs both a run that returned 0 and no failure from
// EACopyByFSType. The paths are passed on unchecked, so neither may be null.
bool terv_share::MetaCopyWhole(const char *szSrc, const char *szDst, int blMove, int blDirMeta, int srcFsType,
                               int dstFsType, int blFindex, int blMediaIndex)
{
    EACopy copy(szSrc, szDst, blMove, blDirMeta, srcFsType, dstFsType, blFindex, blMediaIndex);
    return copy.Run() == 0 && copy.Whole();
}

// A result of 0 means that the run reached its end, not that each stream was carried;
// MetaCopyWhole is the call that reports a stream failure.
int TERVEACopy(const char *szSrc, const char *szDst, int blMove, int blDirMeta, int srcFsType, int dstFsType,
               int blFindex, int blMediaIndex)
{
    if (szSrc == nullptr || szDst == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    return EACopy(szSrc, szDst, blMove, blDirMeta, srcFsType, dstFsType, blFindex, blMediaIndex).Run();
}
