// Shared by the tests of the user and group databases: the account files
// and reads of the database files.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <dirent.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include "terv_share.h"
#include "tlibc_bdb.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"
#include "txm_clock.h"
#include "txm_fault.h"
#include "txm_fixture.h"
#include "txm_test.h"

namespace txmtest {
// Sweep cases are named by their kind of call.
inline void PrintTo(const FaultCall &call, std::ostream *os)
{
    *os << call.call << " " << call.error;
}
}  // namespace txmtest

namespace accounttest {

inline time_t SourcesChanged();

// The default account files and the event tool, for every case; the
// libraries' clock an hour after the files' change, so that a database built
// since is current while they keep still (a case that builds in their
// second sets the clock itself).
class AccountFilesTest : public testing::Test {
protected:
    void SetUp() override
    {
        txmtest::WriteAccountFiles(txmtest::DefaultAccounts());
        txmtest::PlaceEventTool();
        clock_.Set(SourcesChanged() + 3600);
    }

    txmtest::FixedClock clock_{0};
};

// A database file kept open across its replacement, as its holders keep
// it, and copied afterwards to a name of its own: a second link would make
// the database look planted.
class HeldFile {
public:
    explicit HeldFile(const std::string &path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    bool Held() const { return fd_.get() >= 0; }
    void CopyTo(const std::string &dest) const
    {
        std::ifstream in("/proc/self/fd/" + std::to_string(fd_.get()), std::ios::binary);
        std::ofstream out(dest, std::ios::binary);
        out << in.rdbuf();
    }

private:
    tlibc::Fd fd_;
};

// Handles closed at the end of the scope.
using UserDbOwner = tlibc::Slot<TERV_USER_DB, TERVUserDBClose>;
using GroupDbOwner = tlibc::Slot<TERV_GROUP_DB, TERVGroupDBClose>;

// Share records and share database handles freed at the end of the scope.
using ShareOwner = tlibc::Slot<TERV_SHARE, TERVShareFree>;
// Closing no database is a failure of its own: the tests' owner skips it.
inline void ShareDbCloseOpen(TERV_SHARE_DB *db)
{
    if (db != nullptr) TERVShareDBClose(db);
}
using ShareDbOwner = tlibc::Slot<TERV_SHARE_DB, ShareDbCloseOpen>;

// The file's inode, 0 when it is missing: a rebuilt database has a new one.
inline ino_t Inode(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Writes (or with nullopt removes) one account file.
inline void Account(const std::string &path, std::optional<std::string> content)
{
    txmtest::AccountsRecipe one;
    one.files[path] = std::move(content);
    txmtest::WriteAccountFiles(one);
}

// The value stored under the text key with its NUL, or "(absent)".
inline std::string Value(TLIB_BDB *db, const std::string &key)
{
    void *data = nullptr;
    size_t cb = 0;
    std::string value = TLIBCBdbGet(db, key.c_str(), key.size() + 1, &data, &cb) == 0
                            ? std::string(static_cast<char *>(data), cb)
                            : "(absent)";
    TLIBCBdbDataFree(data);
    return value;
}

// A 4-byte meta record (key without its NUL), or -99.
inline int32_t MetaInt(TLIB_BDB *db, const char *key)
{
    void *data = nullptr;
    size_t cb = 0;
    int32_t v = -99;
    if (TLIBCBdbGet(db, key, strlen(key), &data, &cb) == 0 && cb == 4) memcpy(&v, data, 4);
    TLIBCBdbDataFree(data);
    return v;
}

// The latest change of the account files and smb.conf. A database built
// two seconds after it or later is current while their status stays.
inline time_t SourcesChanged()
{
    time_t last = 0;
    for (const char *path : {"/etc/passwd", "/etc/shadow", "/etc/tervuser.conf", "/etc/tervappprivilege.conf",
                             "/usr/terv/etc/private/smbpasswd", "/etc/group", "/etc/group_desc",
                             "/usr/terv/etc/smb.conf"}) {
        struct stat st {};
        if (stat(path, &st) == 0 && st.st_ctime > last) last = st.st_ctime;
    }
    return last;
}

// The inode of each base + suffix, 0 for a missing file: a replaced file
// has a new one.
template <size_t N>
std::vector<ino_t> Inodes(const char *base, const char *const (&suffixes)[N])
{
    std::vector<ino_t> inodes;
    for (const char *s : suffixes) {
        struct stat st {};
        inodes.push_back(stat((std::string(base) + s).c_str(), &st) == 0 ? st.st_ino : 0);
    }
    return inodes;
}

// The bytes of each file of a database (empty when missing), to show that
// nothing was written.
template <size_t N>
std::vector<std::string> Contents(const char *base, const char *const (&suffixes)[N])
{
    std::vector<std::string> contents;
    for (const char *s : suffixes) {
        const std::string path = std::string(base) + s;
        contents.push_back(tlibc::ExistsNoFollow(path) ? txmtest::ReadFile(path) : std::string());
    }
    return contents;
}

// A database file's records as "db5.3_dump -p" prints them (values still
// scrambled): two builds of the same sources give the same text, though
// their bytes differ. "(missing)" or "(unreadable)" otherwise.
inline std::string Dump(const std::string &path)
{
    if (!tlibc::ExistsNoFollow(path)) return "(missing)";
    const txmtest::RunResult r = txmtest::Run({"/usr/bin/db5.3_dump", "-p", path});
    return r.status == 0 ? r.out : "(unreadable)";
}

// The names in /tmp that begin with the prefix: what a build left there.
inline std::vector<std::string> TmpFiles(const std::string &prefix)
{
    std::vector<std::string> names;
    tlibc::Dir dir(opendir("/tmp"));
    if (!dir) return names;
    while (const dirent *e = readdir(dir.get())) {
        if (std::string(e->d_name).rfind(prefix, 0) == 0) names.push_back(e->d_name);
    }
    return names;
}

// The calls of a database save: the database library syncs with
// fdatasync, and a set of files is put in place by exchanges and a link.
inline const std::vector<txmtest::FaultCall> &DbSaveCalls()
{
    static const std::vector<txmtest::FaultCall> calls = [] {
        std::vector<txmtest::FaultCall> c = txmtest::SaveCalls();
        c.push_back({"fdatasync", "EIO"});
        c.push_back({"renameat2", "EIO"});
        c.push_back({"link", "EIO"});
        return c;
    }();
    return calls;
}

// One kind of call of a sweep, from its from-th call to before its to-th
// (0: to the last): a rebuild makes too many opens and closes for one case
// within the time limit.
struct SweepPart {
    txmtest::FaultCall call;
    int from = 1;
    int to = 0;
};
inline void PrintTo(const SweepPart &part, std::ostream *os)
{
    *os << part.call.call << " " << part.call.error << " from " << part.from;
}

// The kinds of DbSaveCalls, opens and closes in two parts.
inline std::vector<SweepPart> SetSweepParts()
{
    std::vector<SweepPart> parts;
    for (const auto &call : DbSaveCalls()) {
        if (call.call == "openat" || call.call == "close") {
            parts.push_back({call, 1, 41});
            parts.push_back({call, 41, 0});
        } else {
            parts.push_back({call});
        }
    }
    return parts;
}

inline std::string SweepPartName(const testing::TestParamInfo<SweepPart> &info)
{
    return info.param.call.call + "_" + std::to_string(info.param.from);
}

// Two generations of a database's set of files, and the promise of a
// rebuild from one to the other: after a failure the old files byte for
// byte, after a success the whole new set, after a kill and the next open
// one of the two; nothing of the build left after a failure, a success, or
// a kill and the next open.
class SetGenerations {
public:
    SetGenerations(std::string base, std::vector<std::string> suffixes)
        : base_(std::move(base)), suffixes_(std::move(suffixes))
    {
    }
    void TakeOld() { old_ = Bytes(); }
    void TakeNew()
    {
        rebuilt_.clear();
        for (const auto &s : suffixes_) rebuilt_.push_back(Dump(base_ + s));
    }
    // The old files in place and nothing else of the database in /tmp.
    void Lay() const
    {
        for (const std::string &name : Leftovers()) txmtest::RemoveAll("/tmp/" + name);
        for (size_t i = 0; i < suffixes_.size(); ++i) txmtest::WriteFile(base_ + suffixes_[i], old_[i]);
    }
    // r.result: 1 rebuilt, -1 failed, 0 when the rebuild did not return;
    // then `reopen` is the next open.
    void Judge(const txmtest::SaveResult &r, const std::function<int()> &reopen) const
    {
        if (r.result == 0) {
            EXPECT_GE(reopen(), 0) << "the next open failed";
            EXPECT_TRUE(Bytes() == old_ || IsNew()) << "files of two generations";
            // The open settled what the killed builder left, and took its folder.
            EXPECT_EQ(Leftovers(), std::vector<std::string>{}) << "left after the next open";
            return;
        }
        if (r.result < 0) {
            EXPECT_NE(r.code, 0);
            EXPECT_EQ(Bytes(), old_) << "changed after a failure";
        } else {
            EXPECT_TRUE(IsNew()) << "not the whole new set";
        }
        EXPECT_EQ(Leftovers(), std::vector<std::string>{});
    }

    // The rebuild failed, then killed, at the part's calls of its kind.
    void Sweep(const SweepPart &part, const std::function<int()> &rebuild, const std::function<int()> &reopen) const
    {
        const txmtest::Save save = [&] { return Run(rebuild); };
        for (int n = part.from; part.to == 0 || n < part.to; ++n) {
            Lay();
            const txmtest::FaultRun failed = txmtest::RunFailingCall(part.call, n, save);
            if (!failed.reached) break;
            {
                SCOPED_TRACE((txmtest::FaultPoint{part.call, n, false}.Describe()));
                Judge(failed.signal != 0 ? txmtest::SaveResult{} : failed.saved, reopen);
            }
            Lay();
            const txmtest::FaultRun killed = txmtest::RunKilledAtCall(part.call.call, n, save);
            SCOPED_TRACE((txmtest::FaultPoint{part.call, n, true}.Describe()));
            EXPECT_TRUE(killed.reached);
            Judge(txmtest::SaveResult{}, reopen);
        }
    }
    // The rebuild on /tmp filled to more and more free pages, until it
    // succeeds.
    void FillUntilBuilt(const std::function<int()> &rebuild, const std::function<int()> &reopen) const
    {
        bool built = false;
        for (unsigned pages = 0; !built && pages < 64; pages += 2) {
            SCOPED_TRACE(std::to_string(pages) + " free pages");
            txmtest::RemoveAll("/tmp/.txm-filler");
            Lay();
            txmtest::FillFileSystem("/tmp", pages);
            const txmtest::SaveResult r = Run(rebuild);
            built = r.result > 0;
            Judge(r, reopen);
        }
        EXPECT_TRUE(built);
    }

private:
    // 1 rebuilt, -1 failed; 0 is left for a rebuild that did not return.
    static txmtest::SaveResult Run(const std::function<int()> &rebuild)
    {
        TLIBCErrSetCode(0);
        const int rc = rebuild();
        return {rc == 0 ? 1 : -1, TLIBCErrGet()};
    }
    std::vector<std::string> Bytes() const
    {
        std::vector<std::string> bytes;
        for (const auto &s : suffixes_) {
            bytes.push_back(tlibc::ExistsNoFollow(base_ + s) ? txmtest::ReadFile(base_ + s) : std::string());
        }
        return bytes;
    }
    bool IsNew() const
    {
        for (size_t i = 0; i < suffixes_.size(); ++i) {
            if (Dump(base_ + suffixes_[i]) != rebuilt_[i]) return false;
        }
        return true;
    }
    // The temporary files, the commit record and the library's own.
    std::vector<std::string> Leftovers() const
    {
        const std::string name = base_.substr(5);
        std::vector<std::string> found = TmpFiles(name + ".tmp");
        for (const auto &prefix : {name + ".commit", std::string("__db.")}) {
            for (const auto &f : TmpFiles(prefix)) found.push_back(f);
        }
        return found;
    }

    std::string base_;
    std::vector<std::string> suffixes_;
    std::vector<std::string> old_;
    std::vector<std::string> rebuilt_;
};

// Every open, read, write, sync, rename and close of a checked open of a
// database that needs no rebuild, failed or killed in turn: a failure is
// reported with its code, and the live files are neither rebuilt nor
// written. `open` returns 0 or -1 and the code.
template <size_t N>
void ExpectNoRebuildOnAFailedOpen(const char *base, const char *const (&suffixes)[N],
                                  const std::function<txmtest::SaveResult()> &open)
{
    const auto inodes = Inodes(base, suffixes);
    const auto bytes = Contents(base, suffixes);
    txmtest::SweepFaults(txmtest::SaveCalls(), [] {}, open,
                         [&](const txmtest::FaultPoint &point, const txmtest::FaultRun &run) {
                             SCOPED_TRACE(point.Describe());
                             // The library itself dies when a close inside
                             // its open fails; the files stay as they were.
                             if (!point.kill && run.signal == 0) {
                                 EXPECT_TRUE(run.saved.result == 0 || run.saved.code != 0);
                             }
                             EXPECT_EQ(Inodes(base, suffixes), inodes) << "rebuilt";
                             EXPECT_EQ(Contents(base, suffixes), bytes) << "written";
                         });
}

}  // namespace accounttest
