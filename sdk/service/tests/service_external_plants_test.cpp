// A service's folder copied to an external volume, whose top every user may
// write: what a user plants above the destination or in its stage never
// turns root's stage, removal or rename elsewhere, and the source's data
// stays whole whenever the call fails. Both the copy itself and the service
// move that calls it, with the same plants.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "terv_copy.h"
#include "terv_service_folder.h"
#include "terv_share_db.h"
#include "tlibc_err.h"
#include "tlibc_path_beneath.h"
#include "txm_fault.h"
#include "txm_fixture.h"
#include "txm_test.h"

namespace {

constexpr uid_t kNobody = 65534;
constexpr const char *kUsb = "/volumeUSB1/usbshare1-1";
constexpr const char *kSentinel = "/srv/sentinel";

using Files = std::map<std::string, std::string>;

Files FilesBelow(const std::string &root)
{
    Files files;
    for (const auto &[path, content] : txmtest::ReadFiles({root})) files[path.substr(root.size() + 1)] = content;
    return files;
}

// Every entry below the root with its owner, mode, type and content.
txmtest::TreeSnapshot Status(const std::string &root)
{
    txmtest::TreeSnapshot all = txmtest::SnapshotTree({root});
    txmtest::WalkTree({root}, [&all](const std::string &path, const struct stat &st) {
        all[path] += " " + std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid);
    });
    return all;
}

// As nobody, who may write the volume's top.
void AsNobody(const std::function<bool()> &act)
{
    const std::string done = txmtest::RunAsUser(kNobody, kNobody, [&act] {
        return std::string(act() ? "done" : strerror(errno));
    });
    ASSERT_EQ(done, "done");
}

void Link(const std::string &target, const std::string &at)
{
    AsNobody([&] { return symlink(target.c_str(), at.c_str()) == 0; });
}

// A folder of the owner and mode given (root makes it).
void Folder(const std::string &path, uid_t uid, mode_t mode)
{
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
    ASSERT_EQ(chown(path.c_str(), uid, uid == 0 ? 0 : 100), 0);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// The database and download services on "/volume1", to be moved to a USB
// volume whose top is every user's; root's private sentinels beside.
class ExternalPlants : public testing::Test {
protected:
    void SetUp() override
    {
        txmtest::WriteAccountFiles(txmtest::DefaultAccounts());
        txmtest::PlaceEventTool();
        txmtest::WriteFile("/etc.defaults/tervinfo.conf", "supportmysql=\"yes\"\nsupport_download=\"yes\"\n");
        txmtest::WriteFile("/etc/tervinfo.conf", "");
        txmtest::WriteFile(TERV_SMB_CONF, "[global]\n\tworkgroup=WG\n");
        txmtest::MountTmpfs(kUsb, 65536);
        txmtest::WriteFile(std::string(kSentinel) + "/secret", "root's secret", 0600);
        txmtest::WriteFile(std::string(kSentinel) + "/public", "root's notice", 0644);
        // Named as the database's folder, so that a path followed through a
        // link to the sentinels meets it.
        txmtest::WriteFile(std::string(kSentinel) + "/mysql/a", "root's a", 0600);
        txmtest::WriteFile(std::string(kSentinel) + "/mysql/b", "root's b", 0600);
        ASSERT_EQ(chmod((std::string(kSentinel) + "/mysql").c_str(), 0700), 0);
        sentinels_ = Status(kSentinel);
    }

    // The volumes as a row finds them: the USB volume's top empty and open
    // to all, the service's folder on "/volume1" with its data.
    void Reset(const std::string &source)
    {
        for (const auto &[path, what] : txmtest::SnapshotTree({kUsb})) {
            if (path != kUsb && path.find('/', strlen(kUsb) + 1) == std::string::npos) txmtest::RemoveAll(path);
        }
        ASSERT_EQ(chmod(kUsb, 0777), 0);
        for (const char *old : {"/volume1/@database", "/volume1/@database.away", "/volume1/@download"}) {
            txmtest::RemoveAll(old);
        }
        for (const auto &[name, content] : kData) txmtest::WriteFile(source + "/" + name, content);
    }

    // Nothing of root's changed, nothing of it reached the USB volume, and no
    // stage was made beside the source.
    void ExpectSentinelsKept()
    {
        EXPECT_EQ(Status(kSentinel), sentinels_);
        for (const auto &[path, content] : txmtest::ReadFiles({kUsb})) {
            EXPECT_EQ(content.rfind("root's", 0), std::string::npos) << path;
        }
        EXPECT_FALSE(tlibc::ExistsNoFollow("/volume1/@database/@tmp"));
        EXPECT_FALSE(tlibc::ExistsNoFollow("/volume1/@tmp"));
    }

    const Files kData = {{"table", "rows"}, {"sub/index", "keys"}};
    txmtest::TreeSnapshot sentinels_;
};

struct Plant {
    const char *name;
    int service;  // TERV_SERVICE_MYSQL ("@database/mysql") or _DOWNLOAD ("@download")
    std::function<void()> plant;
    int err;            // 0: the folder is moved
    const char *data = nullptr;  // where the source's data then lies (null: the source)
};

std::vector<Plant> Plants()
{
    const std::string usb = kUsb;
    const std::string roots = kSentinel;
    const std::string dir = roots + "/mysql";
    const std::string db = usb + "/@database";
    return {
        // Above the destination.
        {"DatabaseLinkToTheSourcesFolder", TERV_SERVICE_MYSQL, [=] { Link("/volume1/@database", db); },
         TLIBC_ERR_OPEN_FAILED},
        {"DatabaseLinkToRootsFolder", TERV_SERVICE_MYSQL, [=] { Link(roots, db); }, TLIBC_ERR_OPEN_FAILED},
        {"DatabaseOfAnotherUserOpenToAll", TERV_SERVICE_MYSQL, [=] { Folder(db, kNobody, 0777); },
         TLIBC_ERR_OPEN_FAILED},
        {"DatabaseOfAnotherUser", TERV_SERVICE_MYSQL, [=] { Folder(db, kNobody, 0755); }, TLIBC_ERR_OPEN_FAILED},
        {"DatabaseOfRootOpenToGroup", TERV_SERVICE_MYSQL, [=] { Folder(db, 0, 0775); }, TLIBC_ERR_OPEN_FAILED},
        {"DatabaseOfTheServices", TERV_SERVICE_MYSQL, [=] { Folder(db, terv_service::kFolderUid, 0755); }, 0},
        // The destination's own name.
        {"DestinationLinkToRootsFolder", TERV_SERVICE_MYSQL,
         [=] {
             Folder(db, terv_service::kFolderUid, 0755);
             ASSERT_EQ(symlink(dir.c_str(), (db + "/mysql").c_str()), 0);
         },
         TLIBC_ERR_OPEN_FAILED},
        {"HiddenFolderLinkToRootsFolder", TERV_SERVICE_DOWNLOAD, [=] { Link(dir, usb + "/@download"); },
         TLIBC_ERR_OPEN_FAILED},
        {"HiddenFolderAFifoOfAnotherUser", TERV_SERVICE_DOWNLOAD,
         [=] { AsNobody([&] { return mkfifo((usb + "/@download").c_str(), 0666) == 0; }); }, TLIBC_ERR_OPEN_FAILED},
        // The stage: another user's entry at "@tmp" is set aside.
        {"StageLinkToRootsFolder", TERV_SERVICE_DOWNLOAD, [=] { Link(roots, usb + "/@tmp"); }, 0},
        {"StageLinkToRootsFile", TERV_SERVICE_DOWNLOAD, [=] { Link(roots + "/secret", usb + "/@tmp"); }, 0},
        {"StageOfAnotherUser", TERV_SERVICE_DOWNLOAD,
         [=] {
             AsNobody([&] {
                 const std::string tmp = usb + "/@tmp";
                 return mkdir(tmp.c_str(), 0777) == 0 && symlink(dir.c_str(), (tmp + "/@download").c_str()) == 0;
             });
         },
         0},
        // Above the source: a folder to be removed is reached the same way.
        {"SourceFolderLinkToRootsFolder", TERV_SERVICE_MYSQL,
         [=] {
             Folder(db, terv_service::kFolderUid, 0755);
             ASSERT_EQ(rename("/volume1/@database", "/volume1/@database.away"), 0);
             ASSERT_EQ(symlink(roots.c_str(), "/volume1/@database"), 0);
         },
         TLIBC_ERR_OPEN_FAILED, "/volume1/@database.away/mysql"},
    };
}

TEST_F(ExternalPlants, NothingIsStagedRemovedOrPlacedThroughAPlant)
{
    for (const Plant &p : Plants()) {
        for (bool viaService : {false, true}) {
            SCOPED_TRACE(std::string(p.name) + (viaService ? " (service move)" : " (copy)"));
            TERV_SERVICE_INFO info{};
            TERVServiceSettingGet(p.service, &info);
            snprintf(info.volume, sizeof info.volume, "%s", "/volume1");
            const std::string folder = p.service == TERV_SERVICE_MYSQL ? "@database/mysql" : "@download";
            const std::string source = "/volume1/" + folder;
            const std::string dest = std::string(kUsb) + "/" + folder;
            Reset(source);
            p.plant();
            const int rc = viaService ? TERVServiceVolumeChange(&info, kUsb)
                                      : TERVCopyDirToExternal(source.c_str(), dest.c_str(), 0, nullptr);
            const int err = TLIBCErrGet();
            ExpectSentinelsKept();
            if (p.err != 0) {
                EXPECT_EQ(rc, -1);
                EXPECT_EQ(err, p.err) << std::hex << err;
                EXPECT_EQ(FilesBelow(p.data != nullptr ? p.data : source), kData);
            } else {
                EXPECT_EQ(rc, 0) << std::hex << err;
                EXPECT_EQ(FilesBelow(dest), kData);
                EXPECT_FALSE(tlibc::ExistsNoFollow(source));
            }
        }
    }
}

// Nobody keeps exchanging "@database" with his link to root's folder while
// root copies the database there: whatever root found at the start it uses
// to the end, so the copy lands whole in the folder it staged in, or the
// call fails with the source whole; nothing is staged, removed or placed
// through the link.
TEST_F(ExternalPlants, AnExchangedDatabaseFolderTurnsNothingElsewhere)
{
    const std::string usb = kUsb;
    const std::string source = "/volume1/@database/mysql";
    int copied = 0;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        Reset(source);
        Folder(usb + "/@database", terv_service::kFolderUid, 0755);
        Link(kSentinel, usb + "/swap");
        txmtest::OtherUser racer(kNobody, kNobody, [usb] {
            const std::string a = usb + "/@database", b = usb + "/swap";
            while (!txmtest::OtherUser::StopAsked()) {
                if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) {
                    return std::string("exchange: ") + strerror(errno);
                }
            }
            return std::string("stopped");
        });
        const int rc = TERVCopyDirToExternal(source.c_str(), (usb + "/@database/mysql").c_str(), 0, nullptr);
        const int err = TLIBCErrGet();
        ASSERT_EQ(racer.Stop(), "stopped");
        ExpectSentinelsKept();
        // The folder of the services, under whichever name it now has.
        struct stat st {};
        const std::string real = lstat((usb + "/@database").c_str(), &st) == 0 && S_ISDIR(st.st_mode)
                                     ? usb + "/@database"
                                     : usb + "/swap";
        if (rc == 0) {
            ++copied;
            EXPECT_EQ(FilesBelow(real + "/mysql"), kData);
            EXPECT_FALSE(tlibc::ExistsNoFollow(source));
        } else {
            EXPECT_EQ(err, TLIBC_ERR_OPEN_FAILED) << std::hex << err;
            EXPECT_EQ(FilesBelow(source), kData);
        }
    }
    EXPECT_GT(copied, 0);
}

// The service's folder is moved from one USB volume to another, and nobody
// keeps exchanging the source's "@database" at the top he may write with a
// real folder of his own holding a "mysql": root copies the folder it holds,
// so his files never take the service's place, and root's data lies whole
// at the destination or at the source, under whichever name it has then.
TEST_F(ExternalPlants, ASourceFolderExchangedForHisOwnIsNeitherCopiedNorRemoved)
{
    const std::string usb = kUsb;
    const std::string other = "/volumeUSB2/usbshare2-1";
    txmtest::MountTmpfs(other, 65536);
    const std::string source = usb + "/@database/mysql";
    const std::string dest = other + "/@database/mysql";
    int copied = 0;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        Reset(source);
        txmtest::RemoveAll(usb + "/@database");
        txmtest::RemoveAll(usb + "/mine");
        txmtest::RemoveAll(other + "/@database");
        Folder(usb + "/@database", terv_service::kFolderUid, 0755);
        for (const auto &[name, content] : kData) txmtest::WriteFile(source + "/" + name, content);
        Folder(other + "/@database", terv_service::kFolderUid, 0755);
        AsNobody([&] {
            return mkdir((usb + "/mine").c_str(), 0755) == 0 && mkdir((usb + "/mine/mysql").c_str(), 0755) == 0;
        });
        txmtest::WriteFile(usb + "/mine/mysql/table", "his");
        ASSERT_EQ(chown((usb + "/mine/mysql/table").c_str(), kNobody, kNobody), 0);
        txmtest::OtherUser racer(kNobody, kNobody, [usb] {
            const std::string a = usb + "/@database", b = usb + "/mine";
            while (!txmtest::OtherUser::StopAsked()) {
                if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) {
                    return std::string("exchange: ") + strerror(errno);
                }
            }
            return std::string("stopped");
        });
        const int rc = TERVCopyDirToExternal(source.c_str(), dest.c_str(), 0, nullptr);
        ASSERT_EQ(racer.Stop(), "stopped");
        ExpectSentinelsKept();
        struct stat st {};
        EXPECT_NE(txmtest::ReadFileOr(dest + "/table", ""), "his");
        if (rc == 0) {
            ++copied;
            EXPECT_EQ(FilesBelow(dest), kData);
        } else {
            const std::string real = lstat((usb + "/@database/mysql/sub").c_str(), &st) == 0 ? usb + "/@database"
                                                                                           : usb + "/mine";
            EXPECT_EQ(FilesBelow(real + "/mysql"), kData);
        }
    }
    EXPECT_GT(copied, 0);
}

// The stage goes beneath the folder the caller opened, whatever has taken
// that folder's name since: here a link to root's folders.
TEST_F(ExternalPlants, TheStageGoesBeneathTheHeldFolderWhateverTookItsName)
{
    const std::string usb = kUsb;
    const std::string source = "/volume1/@database/mysql";
    Reset(source);
    Folder(usb + "/@database", terv_service::kFolderUid, 0755);
    tlibc::Beneath src, dst;
    ASSERT_TRUE(tlibc::ParentOf(source.c_str(), src));
    ASSERT_TRUE(tlibc::ParentOf((usb + "/@database/mysql").c_str(), dst));
    AsNobody([&] { return rename((usb + "/@database").c_str(), (usb + "/moved").c_str()) == 0; });
    Link(kSentinel, usb + "/@database");
    EXPECT_EQ(terv_share::CopyDirToExternalAt(source.c_str(), &src, (usb + "/@database/mysql").c_str(), dst, 0, nullptr),
              0);
    ExpectSentinelsKept();
    EXPECT_EQ(FilesBelow(usb + "/moved/mysql"), kData);
    EXPECT_FALSE(tlibc::ExistsNoFollow(source));
}

// Another folder put at the source's name while the copy runs (with the
// same files, whichever of the two the copy reads) is not the folder that
// was there at the start: it stays, and the failed removal is logged.
TEST_F(ExternalPlants, OnlyTheFolderCopiedIsRemoved)
{
    const std::string source = "/volume1/@database/mysql";
    Reset(source);
    Folder(std::string(kUsb) + "/@database", terv_service::kFolderUid, 0755);
    static bool swapped;
    swapped = false;
    TERV_COPY_OPTS opts{};
    opts.pfnCancel = [] {
        if (!swapped) {
            swapped = rename("/volume1/@database/mysql", "/volume1/@database/mysql.copied") == 0;
            txmtest::WriteFile("/volume1/@database/mysql/table", "rows");
            txmtest::WriteFile("/volume1/@database/mysql/sub/index", "keys");
        }
        return 0;
    };
    txmtest::SyslogClear();
    ASSERT_EQ(TERVCopyDirToExternal(source.c_str(), (std::string(kUsb) + "/" + "@database/mysql").c_str(), 0, &opts),
              0);
    ASSERT_TRUE(swapped);
    EXPECT_EQ(FilesBelow(std::string(kUsb) + "/@database/mysql"), kData);
    EXPECT_EQ(FilesBelow(source), kData);
    EXPECT_TRUE(txmtest::SyslogContains("Failed to remove the dir which path =" + source));
    ExpectSentinelsKept();
}

// The move holds the "@database" it made and checked: from the moment root
// measures the old folder, nobody keeps exchanging it with the download
// service's folder (of the services' owner too, with a "mysql" of its own),
// and the database still goes into the folder root made, while the download
// data stays where it was.
TEST_F(ExternalPlants, TheServiceMoveUsesTheDatabaseFolderItMade)
{
    const std::string usb = kUsb;
    const std::string source = "/volume1/@database/mysql";
    auto inode = [](const std::string &path) {
        struct stat st {};
        return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
    };
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        Reset(source);
        Folder(usb + "/@database", terv_service::kFolderUid, 0755);
        Folder(usb + "/@download", terv_service::kFolderUid, 0755);
        Folder(usb + "/@download/mysql", terv_service::kFolderUid, 0755);
        txmtest::WriteFile(usb + "/@download/mysql/dl", "download's");
        const ino_t database = inode(usb + "/@database");
        unlink("/tmp/racer-ready");
        txmtest::OtherUser racer(kNobody, kNobody, [usb, source] {
            const int in = inotify_init1(IN_CLOEXEC);
            if (in < 0 || inotify_add_watch(in, source.c_str(), IN_OPEN) < 0) return std::string("inotify");
            txmtest::WriteFile("/tmp/racer-ready", "");
            struct pollfd p = {in, POLLIN, 0};
            if (poll(&p, 1, 60000) != 1) return std::string("the old folder was never read");
            // "@database" is made and checked by now: the old folder is
            // measured after that.
            const std::string a = usb + "/@database", b = usb + "/@download";
            while (!txmtest::OtherUser::StopAsked()) {
                if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) {
                    return std::string("exchange: ") + strerror(errno);
                }
            }
            return std::string("stopped");
        });
        ASSERT_TRUE(txmtest::WaitUntil([] { return tlibc::ExistsNoFollow("/tmp/racer-ready"); }));
        TERV_SERVICE_INFO info{};
        TERVServiceSettingGet(TERV_SERVICE_MYSQL, &info);
        snprintf(info.volume, sizeof info.volume, "%s", "/volume1");
        const int rc = TERVServiceVolumeChange(&info, kUsb);
        const int err = TLIBCErrGet();
        ASSERT_EQ(racer.Stop(), "stopped");

        EXPECT_EQ(rc, 0) << std::hex << err;
        const bool kept = inode(usb + "/@database") == database;
        const std::string made = usb + (kept ? "/@database" : "/@download");
        const std::string other = usb + (kept ? "/@download" : "/@database");
        EXPECT_EQ(FilesBelow(made + "/mysql"), kData);
        EXPECT_EQ(FilesBelow(other + "/mysql"), (Files{{"dl", "download's"}}));
        ExpectSentinelsKept();
    }
}

// The service move loses nothing: after a fault every entry is whole at the
// source or at the destination, and a move that left anything fails.
class ServiceVolumeMove : public ExternalPlants {
protected:
    static constexpr const char *kSource = "/volume1/@database/mysql";

    static int Move()
    {
        TERV_SERVICE_INFO info{};
        TERVServiceSettingGet(TERV_SERVICE_MYSQL, &info);
        snprintf(info.volume, sizeof info.volume, "%s", "/volume1");
        return TERVServiceVolumeChange(&info, kUsb);
    }

    static std::string Dest() { return std::string(kUsb) + "/@database/mysql"; }
};

TEST_F(ServiceVolumeMove, AFaultAtAnyCallLosesNothing)
{
    struct Fault {
        const char *what;
        std::function<txmtest::FaultRun(const txmtest::Save &)> run;
    };
    const std::vector<Fault> faults = {
        {"EIO at the read of a file",
         [](const txmtest::Save &s) {
             return txmtest::RunFailingCall({"read", "EIO", std::string(kSource) + "/sub/index"}, 1, s);
         }},
        {"ENOSPC at the 1st write", [](const txmtest::Save &s) { return txmtest::RunFailingCall({"write", "ENOSPC"}, 1, s); }},
        {"EMFILE at the 20th open",
         [](const txmtest::Save &s) { return txmtest::RunFailingCall({"openat", "EMFILE"}, 20, s); }},
        {"a failed listing of the subfolder",
         [](const txmtest::Save &s) {
             return txmtest::RunFailingCall({"getdents64", "EIO", std::string(kSource) + "/sub"}, 1, s);
         }},
        {"killed at the 1st write", [](const txmtest::Save &s) { return txmtest::RunKilledAtCall("write", 1, s); }},
    };
    for (const Fault &fault : faults) {
        SCOPED_TRACE(fault.what);
        Reset(kSource);
        const txmtest::FaultRun run = fault.run([] {
            const int rc = Move();
            return txmtest::SaveResult{rc, TLIBCErrGet()};
        });
        EXPECT_TRUE(run.reached);
        txmtest::ExpectMovedOrKept(kData, kSource, Dest(), run);
    }
}

TEST_F(ServiceVolumeMove, WhatAUserLeavesOutByDesignDoesNotStopTheMove)
{
    Reset(kSource);
    ASSERT_TRUE(txmtest::PlaceUncopiedEntries(kSource)) << strerror(errno);
    EXPECT_EQ(Move(), 0) << std::hex << TLIBCErrGet();
    EXPECT_EQ(FilesBelow(Dest()), kData);
}

}  // namespace
