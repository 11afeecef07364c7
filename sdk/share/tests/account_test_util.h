// Shared by the tests of the user and group databases: the account files
// and reads of the database files.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "terv_share.h"
#include "tlibc_bdb.h"
#include "tlibc_raii.h"
#include "txm_fault.h"
#include "txm_fixture.h"
#include "txm_test.h"

namespace accounttest {

// The default account files and the event tool, for every case.
class AccountFilesTest : public testing::Test {
protected:
    void SetUp() override
    {
        txmtest::WriteAccountFiles(txmtest::DefaultAccounts());
        txmtest::PlaceEventTool();
    }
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
struct UserDbOwner {
    TERV_USER_DB *p = nullptr;
    ~UserDbOwner() { TERVUserDBClose(p); }
};
struct GroupDbOwner {
    TERV_GROUP_DB *p = nullptr;
    ~GroupDbOwner() { TERVGroupDBClose(p); }
};

// Share records and share database handles freed at the end of the scope.
struct ShareOwner {
    TERV_SHARE *p = nullptr;
    ~ShareOwner() { TERVShareFree(p); }
};
struct ShareDbOwner {
    TERV_SHARE_DB *p = nullptr;
    ~ShareDbOwner()
    {
        if (p != nullptr) TERVShareDBClose(p);
    }
};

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
