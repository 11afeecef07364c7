// Shared by the tests of the user and group databases: the account files
// and reads of the database files.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "terv_share.h"
#include "tlibc_bdb.h"
#include "tlibc_raii.h"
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

}  // namespace accounttest
