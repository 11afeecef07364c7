// The built-in services' folders and their links under "/var/services", and
// the share operations that keep those links right.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "terv_service_folder.h"
#include "terv_share.h"
#include "terv_share_set.h"
#include "terv_volume_list.h"
#include "tlibc_err.h"
#include "tlibc_mresult.h"
#include "txm_external_disks.h"
#include "txm_fixture.h"
#include "txm_internal_volumes.h"
#include "txm_test.h"
#include "tlibc_raii.h"

namespace {

// Drives the calls that place, look up, move and remove the folders of built-in services, together
// with the share calls that have to keep the links under "/var/services" in step. Each test first
// lays out a machine (support keys in tervinfo.conf, shares in smb.conf, mounted volumes), then
// makes one or more calls and judges them by return code, last error, link text, inode, owner and
// file content. The later fixture builds on the first one and puts a user's link to a private
// folder of root's in the way at four steps of a service's life. Many tables run their rows on one
// machine, so a row may start from what the row before it left.
constexpr const char *kUsb = "/volumeUSB1/usbshare1-1";

using ShareOwner = tlibc::Slot<TERV_SHARE, TERVShareFree>;

using MResultOwner = tlibc::Slot<TLIB_MRESULT, TLIBCMResultFree>;

// The text of the link, "(none)" when there is no link.
std::string LinkOf(const std::string &path)
{
    // A failure of any kind gives "(none)", so a real folder standing at the path reads the same
    // as nothing at all. readlink writes no terminator, which is why the string is built from the
    // length n.
    char buf[4096];
    const ssize_t n = readlink(path.c_str(), buf, sizeof(buf) - 1);
    return n < 0 ? "(none)" : std::string(buf, n);
}

// Uses lstat, so for a link it describes the link itself and not its target; the inode and owner
// checks on links depend on that. A missing path fails the test but does not stop it, and the
// caller then gets a zeroed struct.
struct stat StatOf(const std::string &path)
{
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

// A machine with the photo and web services, a USB volume and a share
// database read from smb.conf.
class ServiceFolders : public testing::Test {
protected:
    // Photo, web and mysql are the only services with a support key here, and no share exists yet.
    // Tests that need other keys call Defaults again, which replaces the whole file and so drops
    // these three.
    void SetUp() override
    {
        txmtest::WriteAccountFiles(txmtest::DefaultAccounts());
        txmtest::PlaceEventTool();
        Defaults("supportphoto=\"yes\"\nsupportweb=\"yes\"\nsupportmysql=\"yes\"\n");
        txmtest::WriteFile("/etc/tervinfo.conf", "");
        txmtest::MountTmpfs(kUsb, 8192);
        Shares("");
    }

    static void Defaults(const std::string &keys) { txmtest::WriteFile("/etc.defaults/tervinfo.conf", keys); }

    // smb.conf with these share sections (folders made on the USB volume).
    static void Shares(const std::vector<std::string> &names)
    {
        // For "photo" this makes the folder "/volumeUSB1/usbshare1-1/photo" and a section [photo]
        // whose path names it. Callers spell out the vector type because a bare braced list of
        // strings could initialise the parameter of either overload.
        std::string conf = "[global]\n\tworkgroup=WG\n";
        for (const std::string &name : names) {
            const std::string path = std::string(kUsb) + "/" + name;
            txmtest::MakeDirs(path);
            conf += "[" + name + "]\n\tpath=" + path + "\n\tguest ok=yes\n\twriteable=yes\n";
        }
        Shares(conf);
    }
    // Takes the finished text; an empty one leaves just the [global] section, hence no shares. The
    // static stamp gives each rewrite a modification time one second after the last, starting at
    // 1700000001, so two rewrites within the same second still differ for a reader that compares
    // file times.
    static void Shares(const std::string &conf)
    {
        txmtest::WriteFile(TERV_SMB_CONF, conf.empty() ? "[global]\n\tworkgroup=WG\n" : conf);
        static time_t stamp = 1700000000;
        txmtest::SetFileTime(TERV_SMB_CONF, ++stamp);
    }

    // One node of a volume list filled in by hand, with no mount behind it. Its next pointer stays
    // null, so a list of several nodes has to be chained by the caller.
    static TERVVOLINFOLIST Volume(const char *path, int type, int fsId, int writable)
    {
        TERVVOLINFOLIST v{};
        v.type = type;
        v.fsId = fsId;
        v.mounted = 1;
        v.writable = writable;
        snprintf(v.path, sizeof(v.path), "%s", path);
        return v;
    }
};

// Follows one share through two renames, photo to pics and pics to Photo, and checks after each
// that the service's link left or came back. The second rename starts from the result of the
// first, so the two cannot be swapped.
TEST_F(ServiceFolders, RenamesOfAServiceShareMoveItsLink)
{
    Shares(std::vector<std::string>{"photo"});
    const std::string photo = std::string(kUsb) + "/photo";
    ASSERT_EQ(TERVServiceLinkSet(TERV_SERVICE_PHOTO, photo.c_str()), 0) << std::hex << TLIBCErrGet();
    EXPECT_EQ(StatOf("/var/services").st_mode & 07777, 0755u);

    // Away from the service's name: the link goes and no other comes.
    std::string pics = std::string(kUsb) + "/pics";
    // The struct only borrows its pointers: szPath points into the caller's string, which must
    // outlive the share and must not change meanwhile. Taking the string by non-const reference
    // keeps temporaries out, which is why pics and back are named variables.
    auto renamed = [](const char *name, std::string &path) {
        TERV_SHARE share{};
        share.szName = const_cast<char *>(name);
        share.szPath = path.data();
        share.fType = SHARE_TYPE_READ_WRITE;
        return share;
    };
    TERV_SHARE away = renamed("pics", pics);
    ASSERT_EQ(TERVShareSet("photo", &away, nullptr), 0) << std::hex << TLIBCErrGet();
    EXPECT_EQ(LinkOf("/var/services/photo"), "(none)");
    EXPECT_EQ(LinkOf("/var/services/pics"), "(none)");

    // Back in other letters: names match in any case.
    std::string back = std::string(kUsb) + "/Photo";
    // The link keeps the service's own spelling, "/var/services/photo", while its target and the
    // reported share name carry the new letters, "/volumeUSB1/usbshare1-1/Photo" and "Photo".
    TERV_SHARE home = renamed("Photo", back);
    ASSERT_EQ(TERVShareSet("pics", &home, nullptr), 0) << std::hex << TLIBCErrGet();
    EXPECT_EQ(LinkOf("/var/services/photo"), back);
    TERV_SERVICE_INFO info{};
    EXPECT_EQ(TERVServiceSettingGet(TERV_SERVICE_PHOTO, &info), 1);
    EXPECT_STREQ(info.share_name, "Photo");
    EXPECT_STREQ(info.volume, kUsb);
    EXPECT_EQ(info.on_external, 1);
}

TEST_F(ServiceFolders, UpdateSetsLinksOnlyForSupportedServiceShares)
{
    struct Case {
        const char *oldName, *newName;
        const char *link;     // checked afterwards
        const char *target;   // "(none)": no link
    };
    const Case cases[] = {
        {"docs", "web", "/var/services/web", "/volume1/web"},
        {"docs", "WEB", "/var/services/web", "/volume1/WEB"},
        {"docs", "homes", "/var/services/homes", "(none)"},
        {"docs", "video", "/var/services/video", "(none)"},  // not supported here
        {"web", "site", "/var/services/web", "(none)"},
    };
    // The rows share one machine and nothing is reset between them. The last one depends on it:
    // the second row leaves "/var/services/web" pointing to "/volume1/WEB", and only because of
    // that does renaming web to site show that a link is taken away. Moved to the top, that row
    // would pass without proving anything.
    for (const Case &c : cases) {
        const std::string path = std::string("/volume1/") + c.newName;
        EXPECT_EQ(TERVServiceShareUpdate(c.oldName, c.newName, path.c_str()), 0) << c.newName;
        EXPECT_EQ(LinkOf(c.link), c.target) << c.oldName << " -> " << c.newName;
    }
    EXPECT_EQ(TERVServiceShareUpdate(nullptr, "web", "/volume1/web"), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

TEST_F(ServiceFolders, DeletingAServiceShareRemovesItsLink)
{
    struct Case {
        const char *defaults;
        const char *linkAfter;
    };
    // Both rows delete the same share with the same link in place, and only the support key
    // differs. Without the key the link is left as it was, even though its share has gone.
    const Case cases[] = {
        {"supportphoto=\"yes\"\n", "(none)"},
        {"", "/volumeUSB1/usbshare1-1/photo"},  // no service owns the share then
    };
    for (const Case &c : cases) {
        Defaults(c.defaults);
        Shares(std::vector<std::string>{"photo"});
        // The link may be left from an earlier row, and symlink fails when the name exists. On a
        // fresh machine there is nothing to remove, and that failure is ignored on purpose.
        unlink("/var/services/photo");
        txmtest::MakeDirs("/var/services");
        ASSERT_EQ(symlink("/volumeUSB1/usbshare1-1/photo", "/var/services/photo"), 0);
        const char *names[] = {"photo"};
        MResultOwner result(TLIBCMResultAlloc());
        ASSERT_EQ(TERVShareDelete(names, 1, 0, &result.p), 0) << std::hex << TLIBCErrGet();
        EXPECT_EQ(LinkOf("/var/services/photo"), c.linkAfter) << c.defaults;
    }
}

TEST_F(ServiceFolders, ServiceSharesCarryTheServiceFlag)
{
    struct Case {
        const char *defaults, *name;
        bool service;
    };
    // Names match whole and in any case: "PHOTO" counts, "webs" does not although it begins with
    // "web". The photo name is claimed through either of two keys, supportphoto or
    // supportmediaservice, and with neither of them it is an ordinary share.
    const Case cases[] = {
        {"supportphoto=\"yes\"\n", "photo", true},
        {"supportmediaservice=\"yes\"\n", "PHOTO", true},
        {"", "photo", false},
        {"supportsurveillance=\"yes\"\n", "surveillance", true},
        {"supportweb=\"yes\"\n", "homes", false},
        {"supportweb=\"yes\"\n", "webs", false},
        {"support_audio=\"yes\"\n", "music", true},
    };
    for (const Case &c : cases) {
        Defaults(c.defaults);
        // Other default flags may be set in the same value, so only the service bit is compared.
        EXPECT_EQ((TERVShareDefaultFlagsGet(c.name) & SHARE_SERVICE) != 0, c.service) << c.defaults << c.name;
    }
}

TEST_F(ServiceFolders, StateOfALink)
{
    txmtest::MakeDirs("/volume1/@database/mysql");
    txmtest::MakeDirs("/volume1/web");
    txmtest::MakeDirs("/var/services");
    struct Case {
        int id;
        const char *target;  // null: no link
        int result;
        const char *volume;
    };
    const Case cases[] = {
        {TERV_SERVICE_MYSQL, "/volume1/@database/mysql", 1, "/volume1"},
        {TERV_SERVICE_WEB, "/volume1/web", 1, "/volume1"},
        {TERV_SERVICE_WEB, "/volume2/web", 0, "/volume2"},  // the folder is gone
        {TERV_SERVICE_WEB, nullptr, 0, ""},
    };
    for (const Case &c : cases) {
        TERV_SERVICE_INFO info{};
        unlink("/var/services/web");
        unlink("/var/services/mysql");
        if (c.target != nullptr) {
            // The first call is made only for link_path, which the symlink below needs; its result
            // is ignored because no link exists yet. The call that is checked comes after the link
            // is in place.
            TERVServiceSettingGet(c.id, &info);
            ASSERT_EQ(symlink(c.target, info.link_path), 0);
        }
        EXPECT_EQ(TERVServiceSettingGet(c.id, &info), c.result) << c.id << " " << (c.target ? c.target : "-");
        // link_exists follows the folder and not just the link. For "/volume2/web", whose folder
        // is missing, it is 0 like the result, yet link_target still holds the text and volume is
        // still "/volume2", taken from that text. With no link at all both strings are empty.
        EXPECT_EQ(info.link_exists, c.result);
        EXPECT_STREQ(info.link_target, c.target != nullptr ? c.target : "");
        EXPECT_STREQ(info.volume, c.volume);
        EXPECT_EQ(info.on_external, 0);
    }

    // Something else than a link stands where the link belongs.
    unlink("/var/services/web");
    // A real folder at the link's place is an error, -1, and not the 0 that an absent or dangling
    // link gives, so callers have to tell the two apart.
    txmtest::MakeDirs("/var/services/web");
    TERV_SERVICE_INFO info{};
    EXPECT_EQ(TERVServiceSettingGet(TERV_SERVICE_WEB, &info), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_NOT_A_LINK);
    for (int id : {0, 12}) {
        EXPECT_EQ(TERVServiceSettingGet(id, &info), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    }
}

TEST_F(ServiceFolders, DatabaseServiceGetsItsFolderAndLinkOnce)
{
    ASSERT_EQ(TERVServiceSet(TERV_SERVICE_MYSQL, "/volume1"), 0) << std::hex << TLIBCErrGet();
    const struct stat folder = StatOf("/volume1/@database/mysql");
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    EXPECT_EQ(folder.st_uid, 1024u);
    EXPECT_EQ(folder.st_gid, 100u);
    EXPECT_EQ(folder.st_mode & 07777, 0755u);
    EXPECT_EQ(LinkOf("/var/services/mysql"), "/volume1/@database/mysql");

    // The inode number shows whether the second set leaves the link alone or puts a new one in its
    // place, which the link's text could not show. The file written in between shows that the
    // existing folder is kept with its data.
    const struct stat link = StatOf("/var/services/mysql");
    txmtest::WriteFile("/volume1/@database/mysql/db", "rows");
    ASSERT_EQ(TERVServiceSet(TERV_SERVICE_MYSQL, "/volume1"), 0);
    const struct stat again = StatOf("/var/services/mysql");
    EXPECT_EQ(again.st_ino, link.st_ino);
    EXPECT_EQ(txmtest::ReadFile("/volume1/@database/mysql/db"), "rows");

    EXPECT_EQ(TERVServiceSet(TERV_SERVICE_MYSQL, ""), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

TEST_F(ServiceFolders, ServicesMoveTheirFolderToAnotherVolume)
{
    struct Case {
        int id;
        const char *volume, *oldFolder, *newFolder;
    };
    const Case cases[] = {
        {TERV_SERVICE_MYSQL, "/volume2", "/volume1/@database/mysql", "/volume2/@database/mysql"},
        // To a USB volume through its own staging copy.
        {TERV_SERVICE_DOWNLOAD, kUsb, "/volume1/@download", "/volumeUSB1/usbshare1-1/@download"},
    };
    // A mount of its own makes "/volume2" a different file system, where a plain rename from
    // "/volume1" cannot work and the data has to be copied across.
    txmtest::MountTmpfs("/volume2", 8192);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        // Each row places the service on "/volume1" first, so that the second set is a move and
        // not a first placement. The file lies one folder down to show that the tree below is
        // carried along. The download service has no support key in this setup, and setting it by
        // id is expected to work all the same.
        ASSERT_EQ(TERVServiceSet(c.id, "/volume1"), 0) << std::hex << TLIBCErrGet();
        txmtest::WriteFile(std::string(c.oldFolder) + "/data/table", "rows");
        ASSERT_EQ(TERVServiceSet(c.id, c.volume), 0) << std::hex << TLIBCErrGet();
        EXPECT_EQ(txmtest::ReadFileOr(std::string(c.newFolder) + "/data/table", "(none)"), "rows");
        TERV_SERVICE_INFO info{};
        ASSERT_EQ(TERVServiceSettingGet(c.id, &info), 1);
        EXPECT_STREQ(info.link_target, c.newFolder);
        EXPECT_STREQ(info.volume, c.volume);
    }
    EXPECT_FALSE(tlibc::ExistsNoFollow("/volume2/@tmp/mysql"));
}

// While root moves the database, nobody keeps making its staging name and
// tries to take what root stages there.
TEST_F(ServiceFolders, DatabaseMoveStagesOutOfOtherUsersReach)
{
    txmtest::MountTmpfs("/volume2", 8192);
    // The volume's top is closed to others, while "@tmp" is open to all with the sticky bit:
    // nobody can create names in it but cannot rename or remove entries that root owns there. The
    // contest is thus confined to the staging folder.
    ASSERT_EQ(chmod("/volume2", 0755), 0);
    txmtest::MakeDirs("/volume2/@tmp");
    ASSERT_EQ(chmod("/volume2/@tmp", 01777), 0);
    ASSERT_EQ(TERVServiceSet(TERV_SERVICE_MYSQL, "/volume1"), 0) << std::hex << TLIBCErrGet();
    txmtest::WriteFile("/volume1/@database/mysql/data/table", "rows");

    // In each round nobody claims the name "mysql" in "@tmp" and then tries to pull a "mysql" out
    // of it. Had root staged inside nobody's folder, the database would lie at "@tmp/mysql/mysql",
    // just where the rename looks, and could turn up as "@tmp/taken".
    txmtest::OtherUser racer(65534, 65534, txmtest::OtherUser::Rounds{[] {
        const bool made = mkdir("/volume2/@tmp/mysql", 0777) == 0;
        rename("/volume2/@tmp/mysql/mysql", "/volume2/@tmp/taken");
        return made;
    }});
    // The move must not start before nobody's folder stands at the name, or the run could finish
    // without the clash it is meant to test.
    EXPECT_TRUE(txmtest::WaitUntil([] { return tlibc::ExistsNoFollow("/volume2/@tmp/mysql"); }));
    const int rc = TERVServiceSet(TERV_SERVICE_MYSQL, "/volume2");
    const std::string made = racer.Stop();
    // A report that begins with "child:" counts as a failure of the racing process itself, and the
    // results below would then say little.
    EXPECT_EQ(made.rfind("child:", 0), std::string::npos) << made;

    // The move went through a box of another name, into root's own folder
    // and not one level too deep; nobody's folder at the name is his and
    // stays, and root's box is gone.
    EXPECT_FALSE(tlibc::ExistsNoFollow("/volume2/@tmp/taken"));
    ASSERT_EQ(rc, 0) << std::hex << TLIBCErrGet();
    EXPECT_EQ(LinkOf("/var/services/mysql"), "/volume2/@database/mysql");
    EXPECT_NE(StatOf("/volume2/@database/mysql").st_uid, 65534u);
    EXPECT_EQ(txmtest::ReadFileOr("/volume2/@database/mysql/data/table", "(none)"), "rows");
    EXPECT_FALSE(tlibc::ExistsNoFollow("/volume2/@database/mysql/mysql"));
    EXPECT_EQ(StatOf("/volume2/@tmp/mysql").st_uid, 65534u);
    // The whole content of "@tmp" is compared, not single names, so a leftover box shows up
    // whatever it is called. What may remain is the folder itself and nobody's "mysql".
    std::vector<std::string> left;
    for (const auto &[path, what] : txmtest::SnapshotTree({"/volume2/@tmp"})) left.push_back(path);
    EXPECT_EQ(left, (std::vector<std::string>{"/volume2/@tmp", "/volume2/@tmp/mysql"}));
}

TEST_F(ServiceFolders, MoveThatDoesNotFitKeepsFolderAndLink)
{
    // The volume is made with size 64 where other tests use 8192, too little for the file of
    // 262,144 bytes written below. The refusal must carry the space error and leave the link and
    // the old folder as they were.
    txmtest::MountTmpfs("/volume2", 64);
    ASSERT_EQ(TERVServiceSet(TERV_SERVICE_MYSQL, "/volume1"), 0);
    txmtest::WriteFile("/volume1/@database/mysql/big", std::string(256 * 1024, 'x'));
    EXPECT_EQ(TERVServiceSet(TERV_SERVICE_MYSQL, "/volume2"), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_SPACE_CHECK);
    EXPECT_EQ(LinkOf("/var/services/mysql"), "/volume1/@database/mysql");
    EXPECT_EQ(txmtest::ReadFile("/volume1/@database/mysql/big").size(), 256u * 1024);
}

TEST_F(ServiceFolders, ShareServicesGetTheirShare)
{
    struct Case {
        int id;
        const char *name;
        const char *writeList, *readList;
        int type;
    };
    const Case cases[] = {
        {TERV_SERVICE_WEB, "web", "admin", "", SHARE_TYPE_READ_WRITE},
        {TERV_SERVICE_SURVEILLANCE, "surveillance", "", "admin", SHARE_TYPE_READ_ONLY},
    };
    for (const Case &c : cases) {
        // SetUp leaves no shares, so this one call has to produce the share, its folder and the
        // link. Surveillance has no support key here either, and the explicit set still succeeds.
        // The two rows differ in where admin lands: on the write list of a read-write share, or on
        // the read list of a read-only one.
        ASSERT_EQ(TERVServiceSet(c.id, kUsb), 0) << c.name << std::hex << " " << TLIBCErrGet();
        const std::string path = std::string(kUsb) + "/" + c.name;
        ShareOwner share;
        ASSERT_EQ(TERVShareGet(c.name, &share.p), 0) << c.name;
        EXPECT_STREQ(share.p->szPath, path.c_str());
        EXPECT_STREQ(share.p->szComment, "System default shared folder");
        EXPECT_STREQ(share.p->szWriteList, c.writeList);
        EXPECT_STREQ(share.p->szReadList, c.readList);
        EXPECT_EQ(share.p->fType, c.type);
        EXPECT_TRUE(tlibc::ExistsNoFollow(path));
        EXPECT_EQ(LinkOf(std::string("/var/services/") + c.name), path);
    }
}

TEST_F(ServiceFolders, ALinkToAMissingFolderIsPlacedAnew)
{
    Shares(std::vector<std::string>{"web"});
    txmtest::MakeDirs("/var/services");
    // The link points to "/volume1/web", which this test does not make, while the share of that
    // name lies on the USB volume. The default placement has to drop the stale target and follow
    // the share.
    ASSERT_EQ(symlink("/volume1/web", "/var/services/web"), 0);
    ASSERT_EQ(TERVServiceShareSetDefault(TERV_SERVICE_WEB), 0) << std::hex << TLIBCErrGet();
    EXPECT_EQ(LinkOf("/var/services/web"), std::string(kUsb) + "/web");

    // Placed: it stays.
    const struct stat link = StatOf("/var/services/web");
    ASSERT_EQ(TERVServiceShareSetByName("web"), 0);
    EXPECT_EQ(StatOf("/var/services/web").st_ino, link.st_ino);
    // This lookup takes the exact name only, unlike share renames, where "Photo" still matches the
    // photo service.
    EXPECT_EQ(TERVServiceShareSetByName("Web"), -1);
}

TEST_F(ServiceFolders, ChoiceOfAVolume)
{
    TERV_SERVICE_INFO mysql{};
    TERVServiceSettingGet(TERV_SERVICE_MYSQL, &mysql);
    // The volume that holds the service's folder comes first, even one the
    // list names later. (The USB cases below change the table for good.)
    Defaults("supportraidcross=\"yes\"\n");
    txmtest::MakeDirs("/volume3/@database/mysql");
    // Both volumes look equally good and "/volume2" comes first in the list, so only the existing
    // "@database/mysql" folder can make "/volume3" win.
    TERVVOLINFOLIST vols[] = {Volume("/volume2", 1, 3, 1), Volume("/volume3", 1, 3, 1)};
    vols[0].next = &vols[1];
    char found[32] = "";
    EXPECT_EQ(TERVServiceNewVolumeDecide(vols, &mysql, found, sizeof(found)), 1);
    EXPECT_STREQ(found, "/volume3");
    txmtest::RemoveAll("/volume3");
    struct Case {
        const char *defaults;
        std::vector<TERVVOLINFOLIST> volumes;
        int result;
        const char *chosen;
    };
    // Neighbouring entries differ in few fields, so that each result has one cause. In the first
    // row "/volume1" is passed over because it is not writable. In the row with three volumes the
    // first differs from the chosen one in fsId and the second in type, which leaves kUsb, the
    // last in the list.
    const Case cases[] = {
        {"supportraidcross=\"yes\"\n",
         {Volume("/volume1", 1, 3, 0), Volume("/volume2", 1, 3, 1)}, 1, "/volume2"},
        {"supportraidcross=\"yes\"\n", {Volume("/volume1", 1, 3, 0)}, 0, ""},
        // Internal volumes whose space cannot be told to be on internal disks.
        {"", {Volume("/volume1", 1, 3, 1)}, 0, ""},
        {"", {Volume(kUsb, 4, 3, 1)}, 0, ""},  // not a kind the service may use
        {"support_usb_volume=\"yes\"\n",
         {Volume("/volumeUSB2/usbshare2-1", 4, 2, 1), Volume("/volume1", 1, 3, 1), Volume(kUsb, 4, 3, 1)}, 1, kUsb},
        {"support_usb_volume=\"yes\"\n", {Volume(kUsb, 4, 1, 1)}, 0, ""},
    };
    for (const Case &c : cases) {
        Defaults(c.defaults);
        std::vector<TERVVOLINFOLIST> vols = c.volumes;
        // Links the nodes of a copy, since the table is const. The pointers go into the vector's
        // own storage, so it must not grow after this. Writing i + 1 < size() avoids the unsigned
        // wrap that size() - 1 would give for an empty list, and the last node keeps its null end.
        for (size_t i = 0; i + 1 < vols.size(); ++i) vols[i].next = &vols[i + 1];
        TERV_SERVICE_INFO info{};
        TERVServiceSettingGet(TERV_SERVICE_MYSQL, &info);
        char out[32] = "";
        EXPECT_EQ(TERVServiceNewVolumeDecide(vols.data(), &info, out, sizeof(out)), c.result) << c.defaults;
        EXPECT_STREQ(out, c.chosen) << c.defaults;
        if (c.result != 1) {
            EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_VOLUME_INFO);
        }
    }

}

TEST_F(ServiceFolders, OnUsbVolumesOnlyAWritableExt4OneIsChosen)
{
    Defaults("support_usb_volume=\"yes\"\n");
    txmtest::PlaceExternalDisks({{"sdq", 2}, {"sdr", 3}, {"sds", 4}});
    // A read-only ext4 volume, an ext3 one and a writable ext4 one.
    struct Vol {
        const char *node, *dir, *mkfs;
        bool readOnly;
    };
    // The first two volumes each miss one condition: sds1 is ext4 but read-only, and sdr1 is
    // writable but ext3. Only sdq1 meets both, and it comes last in this table.
    const Vol vols[] = {
        {"/dev/sds1", "/volumeUSB4/usbshare4-1", "ext4", true},
        {"/dev/sdr1", "/volumeUSB3/usbshare3-1", "ext3", false},
        {"/dev/sdq1", "/volumeUSB2/usbshare2-1", "ext4", false},
    };
    for (const Vol &v : vols) {
        // Adding 5 skips "/dev/", so "/dev/sds1" gives the image "/tmp/sds1.img".
        const std::string image = std::string("/tmp/") + (v.node + 5) + ".img";
        if (strcmp(v.mkfs, "ext4") == 0) {
            txmtest::MakeExt4Image(image, 4096);
        } else {
            txmtest::MakeExt2Image(image, 4096);
            // tune2fs -j adds a journal to the ext2 image, which is what makes it an ext3 one.
            ASSERT_EQ(txmtest::Run({"/sbin/tune2fs", "-j", image}).status, 0);
        }
        txmtest::AttachBlockDevice(v.node, image, v.readOnly);
        txmtest::MakeDirs(v.dir);
        ASSERT_EQ(mount(v.node, v.dir, v.mkfs, v.readOnly ? MS_RDONLY : 0, nullptr), 0) << v.node << " " << strerror(errno);
    }
    ASSERT_EQ(TERVServiceShareSetDefault(TERV_SERVICE_MYSQL), 0) << std::hex << TLIBCErrGet();
    EXPECT_EQ(LinkOf("/var/services/mysql"), "/volumeUSB2/usbshare2-1/@database/mysql");
    EXPECT_TRUE(tlibc::ExistsNoFollow("/volumeUSB2/usbshare2-1/@database/mysql"));
}

TEST_F(ServiceFolders, OnInternalVolumesAWritableOneIsChosen)
{
    Defaults("supportraidcross=\"yes\"\n");
    txmtest::InternalVolumes machine;
    // The array's number is also the partition number of its two members: md 3 is built from sda3
    // and sdb3.
    auto raid = [&machine](int md, const char *path, bool readOnly) {
        txmtest::RaidVolumeSpec volume;
        volume.array.md = md;
        volume.array.members = {"sda" + std::to_string(md), "sdb" + std::to_string(md)};
        volume.path = path;
        volume.readOnly = readOnly;
        machine.AddRaidVolume(volume);
    };
    // The first volume is read-only and the other two are writable, so the choice of "/volume2"
    // shows both that "/volume1" is passed over and that the earlier of two usable volumes is
    // taken.
    raid(2, "/volume1", true);
    raid(3, "/volume2", false);
    raid(4, "/volume3", false);
    machine.Write();
    ASSERT_EQ(TERVServiceShareSetDefault(TERV_SERVICE_DOWNLOAD), 0) << std::hex << TLIBCErrGet();
    EXPECT_EQ(LinkOf("/var/services/download"), "/volume2/@download");

    // Its folder moves between internal volumes through the staging folder.
    txmtest::WriteFile("/volume2/@download/part/file", "bytes");
    ASSERT_EQ(TERVServiceSet(TERV_SERVICE_DOWNLOAD, "/volume3"), 0) << std::hex << TLIBCErrGet();
    EXPECT_EQ(LinkOf("/var/services/download"), "/volume3/@download");
    EXPECT_EQ(txmtest::ReadFileOr("/volume3/@download/part/file", "(none)"), "bytes");
    EXPECT_FALSE(tlibc::ExistsNoFollow("/volume2/@download/part/file"));
}

TEST_F(ServiceFolders, FolderNamesAndEmptiness)
{
    struct Case {
        int id;
        const char *name;
    };
    for (const Case &c : {Case{TERV_SERVICE_MYSQL, "@database/mysql"}, Case{TERV_SERVICE_DOWNLOAD, "@download"},
                          Case{TERV_SERVICE_WEB, "web"}}) {
        TERV_SERVICE_INFO info{};
        TERVServiceSettingGet(c.id, &info);
        char out[64];
        EXPECT_EQ(TERVServiceShareNameGet(&info, out, sizeof(out)), 0);
        EXPECT_STREQ(out, c.name);
        char small[3];
        // When the buffer is too small the call returns the length of the full name, as snprintf
        // does, instead of 0. "web" is the edge: its 3 letters fill the 3 bytes and leave no room
        // for the terminator, so 3 comes back.
        EXPECT_EQ(TERVServiceShareNameGet(&info, small, sizeof(small)), static_cast<int>(strlen(c.name)));
    }

    txmtest::MakeDirs("/tmp/empty");
    txmtest::WriteFile("/tmp/full/.hidden", "");
    EXPECT_EQ(TERVServiceFolderIsEmpty("/tmp/empty"), 1);
    EXPECT_EQ(TERVServiceFolderIsEmpty("/tmp/full"), 0);
    // A missing folder gives 0, the same as a full one; only the error code tells them apart. A
    // hidden file is enough to make a folder count as full.
    EXPECT_EQ(TERVServiceFolderIsEmpty("/tmp/missing"), 0);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_PATH_PART_NOT_DIR);
}

TEST_F(ServiceFolders, RemovingAServiceFolder)
{
    ASSERT_EQ(TERVServiceSet(TERV_SERVICE_MYSQL, "/volume1"), 0);
    txmtest::WriteFile("/volume1/@database/mysql/db", "rows");
    TERV_SERVICE_INFO info{};
    ASSERT_EQ(TERVServiceSettingGet(TERV_SERVICE_MYSQL, &info), 1);
    EXPECT_EQ(TERVServiceShareRemove(&info), 0);
    EXPECT_FALSE(tlibc::ExistsNoFollow("/volume1/@database/mysql"));

    Shares(std::vector<std::string>{"web"});
    // The same struct is filled anew for the web service. The result is 0 because no link was made
    // for this share, and removal still works, since it goes by the share and not by the link. A
    // second removal finds no share and fails.
    ASSERT_EQ(TERVServiceSettingGet(TERV_SERVICE_WEB, &info), 0);
    EXPECT_EQ(TERVServiceShareRemove(&info), 0) << std::hex << TLIBCErrGet();
    ShareOwner gone;
    EXPECT_EQ(TERVShareGet("web", &gone.p), -1);
    EXPECT_EQ(TERVServiceShareRemove(&info), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_SHARE_NOT_FOUND);
}

}  // namespace

namespace {

// Where a user plants a link to a private folder of root's, on a volume
// whose top he may write, and at which step of a service's life.
enum class Step { Set, MoveIn, MoveOut, Remove };

// One row of the test below: which service, the name the link takes beneath a volume, and which of
// the two volumes gets it. For the database the link can stand at the folder itself or at its
// parent "@database".
struct PlantCase {
    int id;
    const char *planted;  // beneath the volume
    bool usb;             // the volume the link is planted on
};

constexpr const char *kSentinel = "/srv/sentinel";

// Builds the readable end of a test's name, which gtest wants unique and free of signs such as "@"
// and "/". "@database/mysql" on the internal volume gives "DatabaseFolderInternal", "@database" on
// USB gives "DatabaseParentUsb", and the web share there gives "ShareTopUsb".
std::string PlantName(const testing::TestParamInfo<PlantCase> &info)
{
    const PlantCase &c = info.param;
    std::string name = c.id == TERV_SERVICE_MYSQL ? "Database" : c.id == TERV_SERVICE_DOWNLOAD ? "Hidden" : "Share";
    name += strchr(c.planted, '/') != nullptr ? "Folder" : c.id == TERV_SERVICE_MYSQL ? "Parent" : "Top";
    return name + (c.usb ? "Usb" : "Internal");
}

std::vector<PlantCase> PlantCases()
{
    std::vector<PlantCase> cases;
    for (bool usb : {false, true}) {
        cases.push_back({TERV_SERVICE_MYSQL, "@database/mysql", usb});
        cases.push_back({TERV_SERVICE_MYSQL, "@database", usb});
        cases.push_back({TERV_SERVICE_DOWNLOAD, "@download", usb});
        cases.push_back({TERV_SERVICE_WEB, "web", usb});
    }
    return cases;
}

class PlantedLinks : public ServiceFolders, public testing::WithParamInterface<PlantCase> {
protected:
    void SetUp() override
    {
        ServiceFolders::SetUp();
        // "/volume1" on a RAID array, as shares want it.
        txmtest::RaidVolumeSpec raid;
        raid.array.md = 2;
        raid.array.members = {"sda2", "sdb2"};
        raid.fsKiB = 8192;
        machine_.AddRaidVolume(raid);
        machine_.Write();
        // Root's private folder, laid out so that every planted link leads
        // to something a followed path would use.
        txmtest::WriteFile(std::string(kSentinel) + "/secret", "root's", 0600);
        txmtest::WriteFile(std::string(kSentinel) + "/mysql/secret", "root's", 0600);
        // After the files, which make their folders 0755.
        for (const std::string &dir : {std::string(kSentinel), std::string(kSentinel) + "/mysql"}) {
            ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
        }
    }

    txmtest::InternalVolumes machine_;

    // Both volumes empty and open to all, no link and no share.
    static void Reset(const std::string &link)
    {
        unlink(link.c_str());
        for (const char *volume : {"/volume1", kUsb}) {
            for (const auto &[path, what] : txmtest::SnapshotTree({volume})) {
                // Only direct children of the volume are removed, and what lies deeper goes with
                // them. For "/volume1" the search starts at position 9: "/volume1/@tmp" has no
                // further slash and is removed, "/volume1/@tmp/x" has one and is skipped. The
                // volume's top itself stays.
                if (path != volume && path.find('/', strlen(volume) + 1) == std::string::npos) txmtest::RemoveAll(path);
            }
            ASSERT_EQ(chmod(volume, 0777), 0);
        }
        Shares("");
    }

    // What stood at the name goes aside, and the user's link takes it.
    static void Plant(const std::string &volume, const char *name)
    {
        const std::string path = volume + "/" + name;
        if (tlibc::ExistsNoFollow(path)) {
            // Renaming keeps the placed folder's data beside the link. When "@database" is the
            // planted name, the "mysql" in it moves along, and the path to it then leads through
            // the link into root's folder.
            ASSERT_EQ(rename(path.c_str(), (path + ".away").c_str()), 0) << path;
        }
        txmtest::MakeDirs(path.substr(0, path.rfind('/')));
        ASSERT_EQ(symlink(kSentinel, path.c_str()), 0) << path;
        // lchown changes the owner of the link itself; chown would follow it and hand root's
        // private folder to the user.
        ASSERT_EQ(lchown(path.c_str(), 65534, 65534), 0);
    }
};

// Set: the link stands where the folder is to be made. Move in: where the
// placed service is to go. Move out and remove: it replaced the placed
// folder. A shared folder moves and goes with the share operations, which
// keep its folder: a link at its old place is left alone.
TEST_P(PlantedLinks, NothingIsMadeCopiedOrRemovedThroughALink)
{
    const PlantCase &c = GetParam();
    const std::string volume = c.usb ? kUsb : "/volume1";
    const std::string other = c.usb ? "/volume1" : kUsb;
    TERV_SERVICE_INFO info{};
    TERVServiceSettingGet(c.id, &info);
    const std::string link = info.link_path;
    // Taken once, before the first step, and compared after each one, so a change made in any step
    // shows up at that step.
    const txmtest::TreeSnapshot before = txmtest::SnapshotTree({kSentinel});
    const bool share = c.id == TERV_SERVICE_WEB;

    for (Step step : {Step::Set, Step::MoveIn, Step::MoveOut, Step::Remove}) {
        SCOPED_TRACE(static_cast<int>(step));
        Reset(link);
        int rc = 0;
        // Refusal is the expected result unless a step says otherwise. Moving out and removing set
        // it to 0 for the web share; moving in does not, as a link at the destination must stop a
        // share as well.
        int want = -1;
        std::string linkAfter = "(none)";
        switch (step) {
        case Step::Set:
            Plant(volume, c.planted);
            rc = TERVServiceSet(c.id, volume.c_str());
            break;
        case Step::MoveIn:
            ASSERT_EQ(TERVServiceSet(c.id, other.c_str()), 0) << std::hex << TLIBCErrGet();
            // Read before the link is planted, so that it records where the service really lives.
            // A refused call must leave exactly this text.
            linkAfter = LinkOf(link);
            Plant(volume, c.planted);
            rc = TERVServiceSet(c.id, volume.c_str());
            break;
        case Step::MoveOut:
            ASSERT_EQ(TERVServiceSet(c.id, volume.c_str()), 0) << std::hex << TLIBCErrGet();
            linkAfter = LinkOf(link);
            Plant(volume, c.planted);
            rc = TERVServiceSet(c.id, other.c_str());
            want = share ? 0 : -1;
            // Nothing of root's reached the other volume.
            for (const auto &[path, content] : txmtest::ReadFiles({other})) EXPECT_NE(content, "root's") << path;
            break;
        case Step::Remove:
            ASSERT_EQ(TERVServiceSet(c.id, volume.c_str()), 0) << std::hex << TLIBCErrGet();
            linkAfter = LinkOf(link);
            Plant(volume, c.planted);
            // Fills info again now that the service is placed and its folder replaced. Either 0 or
            // 1 is accepted, because whether the folder still counts as present depends on what
            // the planted link leads to.
            ASSERT_GE(TERVServiceSettingGet(c.id, &info), 0);
            rc = TERVServiceShareRemove(&info);
            want = share ? 0 : -1;
            break;
        }
        EXPECT_EQ(rc, want) << std::hex << TLIBCErrGet();
        // A refusal must carry the open error, so that a call failing for some other reason does
        // not pass as one stopped at the link. When success is expected the service's link is not
        // compared, since moving a share changes it.
        if (want != 0) {
            EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_OPEN_FAILED);
            EXPECT_EQ(LinkOf(link), linkAfter);
        }
        EXPECT_EQ(txmtest::SnapshotTree({kSentinel}), before);
    }
}

// Gives eight tests, four plants on each of two volumes, with names such as
// "Table/PlantedLinks.NothingIsMadeCopiedOrRemovedThroughALink/HiddenTopUsb".
INSTANTIATE_TEST_SUITE_P(Table, PlantedLinks, testing::ValuesIn(PlantCases()), PlantName);

}  // namespace
