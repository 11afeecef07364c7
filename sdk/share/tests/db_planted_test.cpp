// What another user puts at the names of the share, user and group
// databases in /tmp while root rebuilds them, and a lock he holds there.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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
#include "txm_fault.h"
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

// A build folder's name ("<prefix>.XXXXXX") that no build chose.
std::string BesideBuilds(const std::string &prefix)
{
    return prefix + ".AAAAAA";
}

// In each build folder there is at the moment ("<prefix>.XXXXXX").
std::string InBuilds(const std::string &prefix, const std::string &name)
{
    return prefix + ".*/" + name;
}

// Each database's live and commit names, and names beside and in its build
// folders, which are made afresh for each build.
std::vector<Name> Names()
{
    const std::string user = TERV_USER_DB_BASE ".tmp";
    const std::string group = TERV_GROUP_DB_BASE ".tmp";
    return {
        {"user_build_beside", Db::User, BesideBuilds(user)},
        {"user_build_in", Db::User, InBuilds(user, ".db.user.shadow.3827")},
        {"user_build_record_in", Db::User, InBuilds(user, ".db.user.commit")},
        {"user_live", Db::User, kLiveShadow},
        {"user_commit", Db::User, TERV_USER_DB_BASE ".commit"},
        {"group_build_beside", Db::Group, BesideBuilds(group)},
        {"group_build_in", Db::Group, InBuilds(group, ".db.group.name.3827")},
        {"group_live", Db::Group, TERV_GROUP_DB_BASE ".name.3827"},
        {"group_commit", Db::Group, TERV_GROUP_DB_BASE ".commit"},
        {"share_build_beside", Db::Share, BesideBuilds(TERV_SHARE_DB_TMP_BASE)},
        {"share_build_in", Db::Share, InBuilds(TERV_SHARE_DB_TMP_BASE, ".db.tervshare.3827")},
        {"share_live", Db::Share, TERV_SHARE_DB_PATH},
    };
}

// The paths a name stands for now: a "*" is each build folder there is.
std::vector<std::string> PathsOf(const std::string &name)
{
    const size_t star = name.find('*');
    if (star == std::string::npos) return {name};
    const size_t slash = name.rfind('/', star);
    const std::string folder = name.substr(0, slash);
    const std::string start = name.substr(slash + 1, star - slash - 1);
    const std::string rest = name.substr(star + 1);
    std::vector<std::string> paths;
    tlibc::Dir dir(opendir(folder.c_str()));
    if (!dir) return paths;
    while (const dirent *e = readdir(dir.get())) {
        const std::string entry = e->d_name;
        if (entry.size() == start.size() + 6 && entry.compare(0, start.size(), start) == 0) {
            paths.push_back(folder + "/" + entry + rest);
        }
    }
    return paths;
}

enum class Plant { OwnFile, HardLink, SymlinkToSecret, Fifo, Folder, Socket };

const char *PlantName(Plant p)
{
    switch (p) {
    case Plant::OwnFile: return "own_file";
    case Plant::HardLink: return "hard_link";
    case Plant::SymlinkToSecret: return "symlink_to_secret";
    case Plant::Fifo: return "fifo";
    case Plant::Folder: return "folder";
    case Plant::Socket: return "socket";
    }
    return "?";
}

// Another user's process that puts his entry at the name (in each build
// folder it finds) and takes it away again, in a tight loop, until it is
// stopped.
class Planter {
public:
    Planter(const std::string &name, Plant plant)
        : user_(kNobody, kNobody, txmtest::OtherUser::Rounds{[name, plant, secret = LinkTarget(name)] {
              for (const std::string &path : PathsOf(name)) {
                  int rc = -1;
                  switch (plant) {
                  case Plant::OwnFile: {
                      const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
                      if (fd >= 0) close(fd);
                      rc = fd;
                      break;
                  }
                  case Plant::HardLink: rc = link(kHisFile, path.c_str()); break;
                  case Plant::SymlinkToSecret: rc = symlink(secret.c_str(), path.c_str()); break;
                  case Plant::Fifo: rc = mkfifo(path.c_str(), 0666); break;
                  case Plant::Folder: rc = mkdir(path.c_str(), 0777); break;
                  case Plant::Socket: rc = txmtest::MakeSocketAt(path); break;
                  }
                  sched_yield();
                  if (rc >= 0) plant == Plant::Folder ? rmdir(path.c_str()) : unlink(path.c_str());
              }
              sched_yield();
              return true;
          }})
    {
        EXPECT_TRUE(user_.ok());
    }

private:
    // A link to the live shadow file, or to the shadow file itself where
    // the link stands at the live name.
    static std::string LinkTarget(const std::string &name)
    {
        return name == kLiveShadow ? "/etc/shadow" : kLiveShadow;
    }

    txmtest::OtherUser user_;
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
    // Every rebuild and open keeps at it against his swaps: each round
    // answers from its own sources.
    EXPECT_EQ(answered, kRounds) << "lookups that gave the old answer";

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
    // Only root's own build folders are taken for left ones.
    EXPECT_FALSE(txmtest::SyslogContains(".AAAAAA] of a build that did not end")) << "his folder removed";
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
                                     Plant::Folder, Plant::Socket)),
    [](const testing::TestParamInfo<std::tuple<size_t, Plant>> &info) {
        return std::string(Names()[std::get<0>(info.param)].what) + "_" + PlantName(std::get<1>(info.param));
    });

using ForeignAtLiveNames = accounttest::AccountFilesTest;

// Root's own regular file stands at the name.
void ExpectRootsFile(const char *path)
{
    struct stat st {};
    ASSERT_EQ(lstat(path, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
}

// What a racer did, counted by his signal handler.
volatile sig_atomic_t g_racerDid = 0;

// The rebuild, with the racer acting after each of root's renames: it must
// succeed after the racer did all his `rounds`, with root's file at `live`.
void ExpectOutlasted(void (*racer)(int), int (*rebuild)(), int rounds, const char *live)
{
    const txmtest::FaultRun run = txmtest::RunSignalledAtEveryCall("rename,renameat,renameat2", SIGUSR1, [=] {
        struct sigaction act {};
        act.sa_handler = racer;
        act.sa_flags = SA_RESTART;
        sigaction(SIGUSR1, &act, nullptr);
        const int rc = rebuild();
        return txmtest::SaveResult{rc, rc == 0 ? g_racerDid : TLIBCErrGet()};
    });
    ASSERT_TRUE(run.reached);
    EXPECT_EQ(run.saved.result, 0) << std::hex << run.saved.code;
    EXPECT_EQ(run.saved.code, rounds) << "the rounds the racer won";
    ExpectRootsFile(live);
}

// Another user's folder, with his file in it, at a live name when a rebuild
// puts its new file there: it is set aside whole, never emptied.
TEST_F(ForeignAtLiveNames, ARebuildSetsHisFolderAsideWithWhatIsInIt)
{
    txmtest::WriteFile(TERV_SMB_CONF, "[global]\nworkgroup = WG\n[docs]\npath = /volume1/docs\n");
    struct Case {
        const char *live;
        int (*rebuild)();
    };
    const Case cases[] = {
        {TERV_SHARE_DB_PATH, TERVShareDBRebuild},
        {TERV_USER_DB_BASE ".misc.3827", TERVUserDBRebuild},
        {TERV_GROUP_DB_BASE ".desc.3827", TERVGroupDBRebuild},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.live);
        const std::string live = c.live;
        txmtest::RemoveAll(live);
        txmtest::WriteFile(live + "/his", "his own\n");
        ASSERT_EQ(chown(live.c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(chown((live + "/his").c_str(), kNobody, kNobody), 0);
        EXPECT_EQ(c.rebuild(), 0) << std::hex << TLIBCErrGet();
        ExpectRootsFile(c.live);
        const std::vector<std::string> aside = accounttest::TmpFiles(live.substr(5) + ".foreign.");
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(txmtest::ReadFileOr("/tmp/" + aside.front() + "/his", "(gone)"), "his own\n");
    }
}

// A user who puts a folder of his back at the share database's live name
// each time root sets one aside, round after round: the rebuild keeps at
// it within its deadline and its file takes the name in the end.
TEST_F(ForeignAtLiveNames, ARebuildOutlastsAUserWhoPutsHisFolderBackEachTime)
{
    txmtest::WriteFile(TERV_SMB_CONF, "[global]\nworkgroup = WG\n[docs]\npath = /volume1/docs\n");
    txmtest::RemoveAll(TERV_SHARE_DB_PATH);
    txmtest::MakeDirs(TERV_SHARE_DB_PATH, 0777);
    ASSERT_EQ(chown(TERV_SHARE_DB_PATH, kNobody, kNobody), 0);
    static constexpr int kRounds = 20;
    // Each folder he puts back.
    const auto racer = [](int) {
        struct stat st;
        if (g_racerDid < kRounds && lstat(TERV_SHARE_DB_PATH, &st) != 0 && mkdir(TERV_SHARE_DB_PATH, 0777) == 0 &&
            chown(TERV_SHARE_DB_PATH, kNobody, kNobody) == 0) {
            g_racerDid = g_racerDid + 1;
        }
    };
    ExpectOutlasted(racer, TERVShareDBRebuild, kRounds, TERV_SHARE_DB_PATH);
}

// A live account file that is missing when the commit puts the new one in
// place, and a file of his that the user puts at its name whenever it is
// free: the commit keeps at it and its file takes the name.
TEST_F(ForeignAtLiveNames, ACommitOutlastsAUserWhoTakesAFreeNameFirst)
{
    {
        UserDbOwner first{TERVUserDBOpenChecked()};
        ASSERT_NE(first.p, nullptr);
    }
    static const std::string live = TERV_USER_DB_BASE ".misc.3827";
    ASSERT_EQ(unlink(live.c_str()), 0);
    static constexpr int kRounds = 20;
    // He takes the name when a second call in a row leaves it free, as a
    // failed exchange does after a set-aside: between root's exchange and
    // root's rename.
    const auto racer = [](int) {
        static volatile sig_atomic_t wasFree = 0;
        struct stat st;
        const bool free = lstat(live.c_str(), &st) != 0;
        if (!free || !wasFree || g_racerDid >= kRounds) {
            wasFree = free;
            return;
        }
        wasFree = 0;
        const int fd = open(live.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd >= 0 && fchown(fd, kNobody, kNobody) == 0) g_racerDid = g_racerDid + 1;
        if (fd >= 0) close(fd);
    };
    ExpectOutlasted(racer, TERVUserDBRebuild, kRounds, live.c_str());
}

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
        // Ready once he holds the lock.
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        std::optional<txmtest::OtherUser> holder(std::in_place, kNobody, kNobody, [record, ready] {
            close(ready[0]);
            const int fd = open(record, O_RDWR | O_CREAT | O_EXCL, 0644);
            if (fd < 0 || flock(fd, LOCK_EX) != 0) return std::string("no lock");
            (void)!write(ready[1], "x", 1);
            for (;;) pause();
        });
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
        holder.reset();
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
