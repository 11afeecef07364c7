// What another user puts at the names of the share, user and group
// databases in /tmp while root rebuilds them, and a lock he holds there.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <tuple>
#include <string>
#include <vector>

#include "account_test_util.h"
#include "terv_share.h"
#include "tlibc.h"
#include "txm_fixture.h"
#include "txm_child.h"
#include "txm_test.h"

namespace {

using accounttest::GroupDbOwner;
using accounttest::ShareOwner;
using accounttest::UserDbOwner;

constexpr uid_t kNobody = 65534;
// His own empty database file, which the hard links lead to.
constexpr char kHisFolder[] = "/tmp/nb";
constexpr char kHisFile[] = "/tmp/nb/own.db";
constexpr char kLiveShadow[] = "/tmp/.db.user.shadow.3827";

enum class Db { User, Group, Share };

struct Name {
    const char *what;
    Db db;
    std::string path;
};

std::string Pid()
{
    return std::to_string(getpid());
}

// Each database's build, live, temporary (the library's own) and commit
// names as they were or are; the builds' names are those of this process.
std::vector<Name> Names()
{
    return {
        {"user_build", Db::User, "/tmp/.db.user.tmp." + Pid() + ".shadow.3827"},
        {"user_build_smb", Db::User, "/tmp/.db.user.tmp." + Pid() + ".smb.3827"},
        {"user_live", Db::User, kLiveShadow},
        {"user_temporary", Db::User, "/tmp/__db..db.user.tmp." + Pid() + ".shadow.3827"},
        {"user_commit", Db::User, "/tmp/.db.user.commit"},
        {"group_build", Db::Group, "/tmp/.db.group.tmp." + Pid() + ".name.3827"},
        {"group_live", Db::Group, "/tmp/.db.group.name.3827"},
        {"group_commit", Db::Group, "/tmp/.db.group.commit"},
        {"share_build", Db::Share, std::string(TERV_SHARE_DB_TMP_BASE) + "." + Pid()},
        {"share_live", Db::Share, TERV_SHARE_DB_PATH},
        {"share_temporary", Db::Share, "/tmp/__db..db.tervshare.tmp." + Pid()},
    };
}

enum class Plant { OwnFile, HardLink, SymlinkToSecret, Fifo, Folder };

const char *PlantName(Plant p)
{
    switch (p) {
    case Plant::OwnFile: return "own_file";
    case Plant::HardLink: return "hard_link";
    case Plant::SymlinkToSecret: return "symlink_to_secret";
    case Plant::Fifo: return "fifo";
    case Plant::Folder: return "folder";
    }
    return "?";
}

// Another user's process that puts his entry at the name and takes it away
// again, in a tight loop, until it is stopped.
class Planter {
public:
    Planter(const std::string &name, Plant plant)
    {
        // A link to the live shadow file, or to the shadow file itself where
        // the link stands at the live name.
        const std::string secret = name == kLiveShadow ? "/etc/shadow" : kLiveShadow;
        pid_ = fork();
        if (pid_ != 0) return;
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(1);
        for (;;) {
            int rc = -1;
            switch (plant) {
            case Plant::OwnFile: {
                const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
                if (fd >= 0) close(fd);
                rc = fd;
                break;
            }
            case Plant::HardLink: rc = link(kHisFile, name.c_str()); break;
            case Plant::SymlinkToSecret: rc = symlink(secret.c_str(), name.c_str()); break;
            case Plant::Fifo: rc = mkfifo(name.c_str(), 0666); break;
            case Plant::Folder: rc = mkdir(name.c_str(), 0777); break;
            }
            sched_yield();
            if (rc >= 0) plant == Plant::Folder ? rmdir(name.c_str()) : unlink(name.c_str());
        }
    }
    ~Planter()
    {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    Planter(const Planter &) = delete;
    Planter &operator=(const Planter &) = delete;

private:
    pid_t pid_ = -1;
};

// The regular files below the folder that belong to the user.
void HisFiles(const std::string &folder, std::vector<std::string> &out)
{
    tlibc::Dir dir(opendir(folder.c_str()));
    if (!dir) return;
    while (const dirent *e = readdir(dir.get())) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = folder + "/" + name;
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) HisFiles(path, out);
        if (S_ISREG(st.st_mode) && st.st_uid == kNobody) out.push_back(path);
    }
}

struct LiveFile {
    std::string path;
    mode_t mode;
};

std::vector<LiveFile> LiveFiles(Db db)
{
    std::vector<LiveFile> files;
    if (db == Db::Share) return {{TERV_SHARE_DB_PATH, 0644}};
    if (db == Db::Group) {
        for (const char *s : {".name.3827", ".id.3827", ".desc.3827"}) {
            files.push_back({std::string(TERV_GROUP_DB_BASE) + s, 0644});
        }
        return files;
    }
    for (const char *s : {".name.3827", ".misc.3827", ".uid.3827", ".appprivilege.3827", ".aging.3827"}) {
        files.push_back({std::string(TERV_USER_DB_BASE) + s, 0644});
    }
    for (const char *s : {".shadow.3827", ".smb.3827"}) files.push_back({std::string(TERV_USER_DB_BASE) + s, 0600});
    return files;
}

class PlantedNames : public accounttest::AccountFilesTest,
                     public testing::WithParamInterface<std::tuple<size_t, Plant>> {
protected:
    void SetUp() override
    {
        AccountFilesTest::SetUp();
        txmtest::MakeDirs("/usr/terv/etc");
        Sources(0);
        txmtest::MakeDirs(kHisFolder, 0755);
        ASSERT_EQ(chown(kHisFolder, kNobody, kNobody), 0);
        txmtest::WriteFile(kHisFile, "", 0644);
        ASSERT_EQ(chown(kHisFile, kNobody, kNobody), 0);
        // Built once, so that the links have a secret to lead to.
        ASSERT_TRUE(Lookup(Db::User, 0));
        ASSERT_TRUE(Lookup(Db::Group, 0));
        ASSERT_TRUE(Lookup(Db::Share, 0));
        shadowMode_ = Mode("/etc/shadow");
        shadow_ = txmtest::ReadFile("/etc/shadow");
    }

    // The sources of the round's databases: a new hash, group and share.
    static void Sources(int round)
    {
        const time_t when = 1700000000 + round;
        const std::string n = std::to_string(round);
        txmtest::WriteFile("/etc/shadow",
                           "root:*:20000:0:99999:7:::\nalice:$1$salt$hash" + n + ":20000::::::\n", 0640);
        txmtest::SetFileTime("/etc/shadow", when);
        txmtest::WriteFile("/etc/group", "root:x:0:\nStaff:x:100:ALICE\ng" + n + ":x:200:\n");
        txmtest::SetFileTime("/etc/group", when);
        txmtest::WriteFile(TERV_SMB_CONF, "[global]\nworkgroup = WG\n[docs]\npath = /volume1/docs" + n + "\n");
        txmtest::SetFileTime(TERV_SMB_CONF, when);
    }

    // Whether the lookup answers from the round's sources.
    static bool Lookup(Db db, int round)
    {
        const std::string n = std::to_string(round);
        if (db == Db::User) {
            tlibc::Slot<TERV_USER, TERVUserFree> user;
            return TERVUserGet("alice", &user.p) == 0 && user.p->szPasswd == "$1$salt$hash" + n;
        }
        if (db == Db::Group) {
            GroupDbOwner groups{TERVGroupDBOpenChecked()};
            const std::string upper = "G" + n;
            return groups.p != nullptr && TERVGroupDBCheckExists(groups.p, upper.c_str(), upper.size(), nullptr, 0) == 1;
        }
        ShareOwner share;
        return TERVShareGet("docs", &share.p) == 0 && share.p->szPath == "/volume1/docs" + n;
    }

    static mode_t Mode(const std::string &path)
    {
        struct stat st {};
        EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    }

    mode_t shadowMode_ = 0;
    std::string shadow_;
};

// Rounds per case: some thousands over the table, each case well within
// the time limit.
constexpr int kRounds = 60;

TEST_P(PlantedNames, RootNeverWritesHisFileAndEveryRebuildCompletes)
{
    const Name name = Names()[std::get<0>(GetParam())];
    const Plant plant = std::get<1>(GetParam());
    // His entry may stand at the live name before root's is made again.
    if (name.path.find(".tmp") == std::string::npos && name.path.find(".commit") == std::string::npos) {
        unlink(name.path.c_str());
    }
    int answered = 0;
    {
        Planter planter(name.path, plant);
        for (int round = 1; round <= kRounds; ++round) {
            Sources(round);
            const auto start = std::chrono::steady_clock::now();
            if (Lookup(name.db, round)) ++answered;
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "round " << round;
            shadow_ = txmtest::ReadFile("/etc/shadow");
        }
    }
    // A rebuild that runs out of the helpers' bounded try against his swaps
    // answers from the open database, as any failed rebuild does; on a
    // loaded machine one round in a case may, never more.
    EXPECT_GE(answered, kRounds - 1) << "lookups that gave the old answer";

    std::vector<std::string> his;
    HisFiles("/tmp", his);
    for (const std::string &path : his) {
        EXPECT_EQ(txmtest::ReadFile(path), "") << path << " gained a record";
    }
    EXPECT_EQ(Mode(kHisFile), 0644u);
    EXPECT_EQ(Mode("/etc/shadow"), shadowMode_);
    EXPECT_EQ(txmtest::ReadFile("/etc/shadow"), shadow_);
    for (const Db db : {Db::User, Db::Group, Db::Share}) {
        for (const LiveFile &f : LiveFiles(db)) {
            struct stat st {};
            ASSERT_EQ(lstat(f.path.c_str(), &st), 0) << f.path;
            EXPECT_TRUE(S_ISREG(st.st_mode)) << f.path;
            EXPECT_EQ(st.st_mode & 07777, f.mode) << f.path;
            EXPECT_EQ(st.st_uid, 0u) << f.path;
            EXPECT_EQ(st.st_nlink, 1u) << f.path;
            const std::string dump = accounttest::Dump(f.path);
            EXPECT_NE(dump, "(unreadable)") << f.path;
            EXPECT_NE(dump.find("HEADER=END"), std::string::npos) << f.path;
        }
    }
    // Nothing of a build is left behind.
    for (const char *prefix : {".db.user.tmp.", ".db.group.tmp.", ".db.tervshare.tmp."}) {
        for (const std::string &left : accounttest::TmpFiles(prefix)) {
            struct stat st {};
            if (lstat(("/tmp/" + left).c_str(), &st) == 0 && st.st_uid == 0) ADD_FAILURE() << left << " left";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PlantedNames,
    testing::Combine(testing::Range<size_t>(0, Names().size()),
                     testing::Values(Plant::OwnFile, Plant::HardLink, Plant::SymlinkToSecret, Plant::Fifo,
                                     Plant::Folder)),
    [](const testing::TestParamInfo<std::tuple<size_t, Plant>> &info) {
        return std::string(Names()[std::get<0>(info.param)].what) + "_" + PlantName(std::get<1>(info.param));
    });

using CommitLock = accounttest::AccountFilesTest;

// The user holds a lock on a file of his at the commit record's name: the
// lookups of root and of a third user answer within the bound.
TEST_F(CommitLock, LookupsDoNotWaitForAnotherUsersLock)
{
    {
        UserDbOwner users{TERVUserDBOpenChecked()};
        GroupDbOwner groups{TERVGroupDBOpenChecked()};
        ASSERT_NE(users.p, nullptr);
        ASSERT_NE(groups.p, nullptr);
    }
    for (const char *record : {"/tmp/.db.user.commit", "/tmp/.db.group.commit"}) {
        SCOPED_TRACE(record);
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t holder = fork();
        if (holder == 0) {
            if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(1);
            const int fd = open(record, O_RDWR | O_CREAT | O_EXCL, 0644);
            if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
            (void)!write(ready[1], "x", 1);
            for (;;) pause();
        }
        close(ready[1]);
        char c = 0;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
        auto lookups = [] {
            const auto start = std::chrono::steady_clock::now();
            tlibc::Slot<TERV_USER, TERVUserFree> user;
            const int rc = TERVUserGet("alice", &user.p);
            GroupDbOwner groups{TERVGroupDBOpenChecked()};
            const bool fast = std::chrono::steady_clock::now() - start < std::chrono::seconds(4);
            return std::to_string(rc) + (groups.p != nullptr ? " group" : " no group") + (fast ? " fast" : " slow");
        };
        // The third user first: root sets the file aside.
        const std::string daemon = txmtest::RunAsUser(1, 1, lookups);
        const std::optional<std::string> root = txmtest::RunInChild(lookups, 30);
        kill(holder, SIGKILL);
        waitpid(holder, nullptr, 0);
        EXPECT_EQ(root.value_or("hung"), "0 group fast");
        EXPECT_EQ(daemon, "0 group fast");
    }
}

using WithheldFiles = accounttest::AccountFilesTest;

// A caller that is not root cannot open the secret files: they are
// withheld, which makes a current database neither stale nor a failure.
TEST_F(WithheldFiles, AnotherUsersCheckOfACurrentDatabaseFindsItCurrent)
{
    {
        UserDbOwner users{TERVUserDBOpenChecked()};
        ASSERT_NE(users.p, nullptr);
    }
    const std::string before = txmtest::ReadFile(kLiveShadow);
    EXPECT_EQ(txmtest::RunAsUser(kNobody, kNobody, [] {
        UserDbOwner users;
        const int open = TERVUserDBOpen(&users.p, TERV_USER_DB_BASE);
        TLIBCErrSetCode(0);
        const int check = users.p != nullptr ? TERVUserDBCheckAndRebuild(&users.p) : -2;
        char text[64];
        snprintf(text, sizeof text, "open %d check %d 0x%04X", open, check, TLIBCErrGet());
        return std::string(text);
    }),
              "open 0 check 0 0x0000");
    EXPECT_EQ(txmtest::ReadFile(kLiveShadow), before);
}

}  // namespace
