// Generations of the account databases (users, groups): a set of btree files
// under one base path. A new generation is built under a temporary base and
// renamed over the live files; the replaced files are then marked deprecated,
// so that processes still holding them reopen by path.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "tlibc_bdb.h"
#include "tlibc_bdb_build.h"
#include "tlibc_check.h"
#include "tlibc_fixed_path.h"

namespace terv_share {

// Below this a database file has lost pages: it is rebuilt.
constexpr off_t kMinDbFileSize = 8192;
constexpr size_t kMaxDbPath = 4096;
constexpr size_t kNoFile = static_cast<size_t>(-1);

template <class Handle>
struct DbKind {
    struct File {
        const char *suffix;
        TLIB_BDB *Handle::*slot;
        int duplicates;
        bool secret = false;    // root's only (0600)
    };
    struct Source {
        const char *path;
        size_t file;            // index into files
        size_t withheld = kNoFile;  // compared instead when file is withheld
    };
    const char *live;           // the live base
    const char *tmp;            // build folders are this, "." and six characters
    std::span<const File> files;  // the order of opening and checking
    std::span<const size_t> renameOrder;
    std::span<const Source> compared;
    bool renameAsRoot;
    int (*build)(Handle *);
    const char *noun;           // "user", "group"
    const char *rebuildName;    // for the log
    const char *openFileName;
};

// Switches to effective uid 0 for its lifetime when asked and not already
// root; the files below /tmp and the sources may belong to root only.
class EffectiveRoot {
public:
    explicit EffectiveRoot(bool wanted) : saved_(geteuid())
    {
        if (!wanted || saved_ == 0) return;
        if (seteuid(0) != 0) {
            syslog(LOG_ERR, "%s:%d Fail to seteuid(0).", TLIBC_SRC_FILE, __LINE__);
        } else {
            switched_ = true;
        }
    }
    ~EffectiveRoot()
    {
        if (switched_ && seteuid(saved_) != 0) {
            syslog(LOG_ERR, "%s:%d Fail to seteuid(%u).", TLIBC_SRC_FILE, __LINE__, static_cast<unsigned>(saved_));
        }
    }
    EffectiveRoot(const EffectiveRoot &) = delete;
    EffectiveRoot &operator=(const EffectiveRoot &) = delete;

private:
    uid_t saved_;
    bool switched_ = false;
};

// base + suffix; false (0x0100) when it does not fit.
inline bool DbPath(char (&out)[kMaxDbPath], const char *base, const char *suffix)
{
    const int n = snprintf(out, sizeof(out), "%s%s", base, suffix);
    if (n < 0 || static_cast<size_t>(n) >= sizeof(out)) {
        TLIBC_ERR_SET(TLIBC_ERR_BUFFER_TOO_SMALL);
        return false;
    }
    return true;
}

// The code of a failed stat of a source file.
inline int SourceStatCode(int err)
{
    switch (err) {
    case EACCES: return TLIBC_ERR_PERMISSION_DENIED;
    case ENOMEM: return TLIBC_ERR_OUT_OF_MEMORY;
    case ENOENT: return TLIBC_ERR_NOT_EXIST;
    default: return TLIBC_ERR_STAT_FAILED;
    }
}

// A generation's files (base + each suffix, in the order of the renames)
// are put in place of the live ones as one set, or not at all: 0, or -1
// with the live set as it was and the temporary files removed, or with
// *pending set: the record stays for the next open to complete the set from
// the temporary files.
int CommitSet(const char *live, const char *tmp, const char *tmpPrefix, std::span<const char *const> suffixes,
              bool *pending);
// Completes a set that a writer killed in the middle left; waits for a
// writer that is still at work, 5 s at most (0x0400). Another user's file at
// the record's name is set aside; a caller that may not open root's record
// reads the live set as it is. 0, or -1 (the set could not be completed).
int SettleSet(const char *live, const char *tmpPrefix, std::span<const char *const> suffixes);
// Removes the build folders that killed writers left, unless a record
// still names one.
void RemoveLeftBuilds(const char *live, const char *tmpPrefix);

constexpr size_t kMaxDbFiles = 8;

// The suffixes in the order of the renames.
template <class Handle>
struct RenameSuffixes {
    explicit RenameSuffixes(const DbKind<Handle> &kind)
    {
        for (size_t i : kind.renameOrder) names[count++] = kind.files[i].suffix;
    }
    std::span<const char *const> span() const { return {names, count}; }
    const char *names[kMaxDbFiles] = {};
    size_t count = 0;
};

template <class Handle>
int Close(const DbKind<Handle> &kind, Handle *db)
{
    if (db == nullptr) return 0;
    for (const auto &f : kind.files) {
        if (db->*f.slot != nullptr) TLIBCBdbClose(db->*f.slot);
    }
    free(db);
    return 0;
}

// A secret file that a caller other than root could not open: the slot
// stays empty, and the file is neither missing nor a reason to rebuild.
template <class Handle>
bool Withheld(const typename DbKind<Handle>::File &f, const Handle *db)
{
    return f.secret && db->*f.slot == nullptr && geteuid() != 0;
}

template <class Handle>
TLIB_BDB *FileOpen(const typename DbKind<Handle>::File &f, const char *path, int flags)
{
    return f.secret ? tlibc::BdbOpenSecret(path, flags, f.duplicates) : TLIBCBdbOpen(path, flags, f.duplicates);
}

// How a generation's missing files are treated.
enum class Missing {
    Keep,       // left missing (the live base)
    Create,     // created empty, marked current
    Refuse,     // as Create, but a file that is already there fails the open
};

template <class Handle>
int Open(const DbKind<Handle> &kind, Handle **ppDb, const char *base, Missing missing)
{
    if (!TLIBC_ARG_CHECK_QUIET(ppDb != nullptr && base != nullptr)) return -1;
    // The live files are one set: a change that was cut off is completed
    // first, and what killed builders left goes.
    if (missing == Missing::Keep) {
        if (SettleSet(kind.live, kind.tmp, RenameSuffixes(kind).span()) != 0) {
            Close(kind, *ppDb);
            *ppDb = nullptr;
            return -1;
        }
        RemoveLeftBuilds(kind.live, kind.tmp);
    }
    auto *db = static_cast<Handle *>(calloc(1, sizeof(Handle)));
    if (db == nullptr) {
        syslog(LOG_ERR, "%s:%d errno=%d/%m, malloc failed", TLIBC_SRC_FILE, __LINE__, errno);
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    int anyMissing = 0;
    for (const auto &f : kind.files) {
        char path[kMaxDbPath];
        bool ok = DbPath(path, base, f.suffix);
        TLIB_BDB *file = nullptr;
        if (ok && missing == Missing::Refuse) {
            struct stat st;
            if (lstat(path, &st) == 0) {
                TLIBC_ERR_SET(TLIBC_ERR_TARGET_EXISTS);
                ok = false;
            }
        } else if (ok) {
            file = FileOpen<Handle>(f, path, O_RDWR);
            if (file == nullptr && f.secret && geteuid() != 0 && TLIBCErrGet() == TLIBC_ERR_PERMISSION_DENIED) {
                continue;  // withheld
            }
            // Only a file that is missing or is no database counts as
            // missing; any other failed open fails the open, so that one
            // read error does not make a rebuild replace the accounts.
            if (file == nullptr && TLIBCErrGet() != TLIBC_ERR_FILE_NOT_FOUND && TLIBCErrGet() != TLIBC_ERR_DB_FORMAT) {
                ok = false;
            }
        }
        if (ok && file == nullptr) {
            anyMissing = 1;
            if (missing != Missing::Keep) {
                file = FileOpen<Handle>(f, path, O_RDWR | O_CREAT);
                if (file != nullptr && TLIBCBdbDeprecatedSet(file, 0) != 0) {
                    TLIBCBdbClose(file);
                    file = nullptr;
                }
                ok = file != nullptr;
            }
        }
        if (!ok) {
            syslog(LOG_ERR, "%s:%d TLIBCBdbOpen [%s] failed. terverr=0x%04X", TLIBC_SRC_FILE, __LINE__, path,
                   TLIBCErrGet());
            Close(kind, db);
            Close(kind, *ppDb);
            *ppDb = nullptr;
            return -1;
        }
        db->*f.slot = file;
    }
    Close(kind, *ppDb);
    *ppDb = db;
    return anyMissing;
}

// Closes and opens again every open file, so that what was written is on
// disk. 0, or -1 (the failed slot is null).
template <class Handle>
int Reopen(const DbKind<Handle> &kind, Handle *db, const char *base)
{
    for (const auto &f : kind.files) {
        if (db->*f.slot == nullptr) continue;
        TLIBCBdbClose(db->*f.slot);
        char path[kMaxDbPath];
        db->*f.slot = DbPath(path, base, f.suffix) ? FileOpen<Handle>(f, path, O_RDWR) : nullptr;
        if (db->*f.slot == nullptr) {
            syslog(LOG_ERR, "%s:%d TLIBCBdbOpen [%s] failed. terverr=0x%04X", TLIBC_SRC_FILE, __LINE__, path,
                   TLIBCErrGet());
            return -1;
        }
    }
    return 0;
}

template <class Handle>
int OpenFile(const DbKind<Handle> &kind, Handle **ppDb, const char *base, Missing missing)
{
    if (!TLIBC_ARG_CHECK_QUIET(ppDb != nullptr)) return -1;
    Handle *db = nullptr;
    const int rc = Open(kind, &db, base, missing);
    if (rc < 0) return -1;
    if (rc == 1 && (kind.build(db) != 0 || Reopen(kind, db, base) != 0)) {
        Close(kind, db);
        return -1;
    }
    Close(kind, *ppDb);
    *ppDb = db;
    return rc;
}

// The base of a build in the folder: the live name's last part.
inline std::string BuildBase(const tlibc::BdbBuildFolder &folder, const char *live)
{
    const char *slash = strrchr(live, '/');
    return folder.Path() + "/" + (slash != nullptr ? slash + 1 : live);
}

template <class Handle>
int Rebuild(const DbKind<Handle> &kind)
{
    // Built in a fresh private folder: nothing another user put in /tmp is
    // taken, waited for or written through.
    RemoveLeftBuilds(kind.live, kind.tmp);
    tlibc::BdbBuildFolder folder(kind.tmp);
    if (!folder.Made()) return -1;
    const std::string tmp = BuildBase(folder, kind.live);
    Handle *db = nullptr;
    // A build that fails keeps its failure's code (a read error of the user
    // database is no failed open).
    if (OpenFile(kind, &db, tmp.c_str(), Missing::Refuse) != 1) {
        Close(kind, db);
        return -1;
    }
    int result = 0;
    bool pending = false;
    {
        EffectiveRoot root(kind.renameAsRoot);
        result = CommitSet(kind.live, tmp.c_str(), kind.tmp, RenameSuffixes(kind).span(), &pending);
    }
    if (pending) folder.Keep();
    Close(kind, db);
    return result;
}

// Opens the live set into *ppDb, which it replaces. A file found missing
// after a rebuild (another user put something at its name since, which was
// set aside) is built again, within the race deadline, so that his swaps
// never keep an old generation in use. 0, 1 when a file is still missing
// (*ppDb untouched), -1 when the open failed (*ppDb closed and null).
template <class Handle>
int OpenLive(const DbKind<Handle> &kind, Handle **ppDb)
{
    const tlibc::RaceDeadline deadline;
    for (;;) {
        Handle *db = nullptr;
        const int rc = Open(kind, &db, kind.live, Missing::Keep);
        if (rc < 0) {
            Close(kind, *ppDb);
            *ppDb = nullptr;
            return -1;
        }
        if (rc == 0) {
            Close(kind, *ppDb);
            *ppDb = db;
            return 0;
        }
        Close(kind, db);
        if (deadline.Passed() || Rebuild(kind) != 0) return 1;
    }
}

template <class Handle>
int CheckAndRebuild(const DbKind<Handle> &kind, Handle **ppDb)
{
    if (!TLIBC_ARG_CHECK_QUIET(ppDb != nullptr && *ppDb != nullptr)) return -1;
    Handle *db = *ppDb;
    bool rebuild = false;
    bool replaced = false;
    for (const auto &f : kind.files) {
        char path[kMaxDbPath];
        if (!DbPath(path, kind.live, f.suffix)) return -1;
        // A link at the name is no file of the set.
        struct stat st;
        if (lstat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
            syslog(LOG_ERR, "%s:%d stat(%s) failed, so rebuild db. (errno=%s)", TLIBC_SRC_FILE, __LINE__, path,
                   strerror(errno));
            rebuild = true;
            break;
        }
        if (st.st_size < kMinDbFileSize) {
            syslog(LOG_ERR, "%s:%d st_size(%s)=%lld, so rebuild db.", TLIBC_SRC_FILE, __LINE__, path,
                   static_cast<long long>(st.st_size));
            rebuild = true;
            break;
        }
        if (Withheld(f, db)) continue;  // the others carry the marker too
        const int deprecated = TLIBCBdbDeprecatedGet(db->*f.slot);
        if (deprecated < 0) return -1;
        if (deprecated == 1) {
            replaced = true;
            break;
        }
    }
    if (!rebuild && !replaced) {
        for (const auto &src : kind.compared) {
            const size_t file = Withheld(kind.files[src.file], db) ? src.withheld : src.file;
            if (file == kNoFile) continue;
            struct stat st;
            if (stat(src.path, &st) != 0) {
                TLIBC_ERR_SET(SourceStatCode(errno));
                return -1;
            }
            const int stale = tlibc::BdbSourceNeedsRebuild(db->*kind.files[file].slot, st);
            if (stale < 0) return -1;
            if (stale == 1) {
                rebuild = true;
                break;
            }
        }
        if (!rebuild) return 0;
    }
    if (rebuild) {
        if (Rebuild(kind) != 0) {
            syslog(LOG_ERR, "%s:%d %s failed, terverr=0x%04X", TLIBC_SRC_FILE, __LINE__, kind.rebuildName,
                   TLIBCErrGet());
            return -1;
        }
        // The old handle holds the replaced files.
        for (const auto &f : kind.files) {
            if (Withheld(f, db)) continue;
            if (TLIBCBdbDeprecatedSet(db->*f.slot, 1) != 0) return -1;
        }
    }
    if (OpenLive(kind, ppDb) != 0) {
        syslog(LOG_ERR, "%s:%d %s() Error, TLIBError=(0x%04X)", TLIBC_SRC_FILE, __LINE__, kind.openFileName,
               TLIBCErrGet());
        return -1;
    }
    return 1;
}

template <class Handle>
Handle *OpenChecked(const DbKind<Handle> &kind)
{
    Handle *db = nullptr;
    int rc = Open(kind, &db, kind.live, Missing::Keep);
    if (rc < 0) return nullptr;
    if (rc == 0) {
        CheckAndRebuild(kind, &db);
        return db;
    }
    Close(kind, db);
    db = nullptr;
    // A rebuild that fails is not tried again: the open tells.
    rc = Rebuild(kind) == 0 ? OpenLive(kind, &db) : Open(kind, &db, kind.live, Missing::Keep);
    if (rc < 0) return nullptr;
    if (rc == 1) {
        syslog(LOG_ERR, "%s:%d %s db is still not ready after rebuild", TLIBC_SRC_FILE, __LINE__, kind.noun);
        Close(kind, db);
        return nullptr;
    }
    return db;
}

}  // namespace terv_share
