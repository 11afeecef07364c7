// A share user's plants at the names of objects whose metadata root
// upgrades, opens, renames or copies, or whose resource fork root reads or
// writes: links to root's file, to root's folder and to a missing name, a hard
// link to root's file, a FIFO, a device node, and the user's own file or
// folder swapped again and again with his link to root's. Root's files
// beside the share keep their bytes, mode, owner, attributes and fork, none
// of their bytes reaches the share, and what is refused is logged.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "copy_test_util.h"
#include "ea_native_stand_in.h"
#include "ea_test_util.h"
#include "smb_attr_stand_in.h"
#include "terv_share.h"
#include "tlibc_err.h"
#include "tlibc_file_util.h"
#include "tlibc_raii.h"
#include "txm_stand_in.h"
#include "txm_test.h"

namespace {

using copytest::PlantKind;
using eatest::Be16;
using eatest::Be32;

constexpr uid_t kNobody = copytest::kNobody;
constexpr const char *kShare = "/volume2/share";
constexpr const char *kObject = "/volume2/share/a";
constexpr const char *kAttrFile = "/volume2/share/@eaDir/a/com.example.A";
constexpr const char *kRoots = "/volume2/root";
constexpr TERV_EA_NOTIFY kQuiet = {0, 0};
// Rounds of a call while nobody swaps: a name read then used showed within
// the first few. Time enough for them on a loaded machine.
constexpr int kMetadataRounds = 50, kCopyRounds = 20, kForkRounds = 300;
constexpr double kSwapSeconds = 60;

// A plant of the copies' table, or his own file or folder swapped with his
// link to root's.
enum class Swap { kNone, kFile, kFolder };

struct Row {
    std::string what;
    const copytest::Plant *plant;  // when not swapped
    Swap swap;
};

// At the object's name (and at a destination's): every plant of the copies,
// and the swaps.
const std::vector<Row> &ObjectRows()
{
    static const std::vector<Row> kRows = [] {
        std::vector<Row> rows;
        for (const copytest::Plant &plant : copytest::Plants()) rows.push_back({plant.what, &plant, Swap::kNone});
        rows.push_back({"his file swapped with a link to root's file", nullptr, Swap::kFile});
        rows.push_back({"his folder swapped with a link to root's folder", nullptr, Swap::kFolder});
        return rows;
    }();
    return kRows;
}

// At an attribute file of the older per-file layout.
const std::vector<Row> &AttributeRows()
{
    static const std::vector<Row> kRows = [] {
        std::vector<Row> rows;
        for (const PlantKind kind : {PlantKind::kSecondName, PlantKind::kLinkToFile, PlantKind::kFifo}) {
            const copytest::Plant &plant = copytest::PlantOf(kind);
            rows.push_back({std::string("attribute file: ") + plant.what, &plant, Swap::kNone});
        }
        return rows;
    }();
    return kRows;
}

// The object's metadata in the older per-file layout: a resource file
// without Mac flags (carried, it would add the write bits and clear the
// hidden bit) that also holds a fork, and an attribute file of his.
void OldMetadata()
{
    txmtest::RemoveAll(std::string(kShare) + "/@eaDir");
    const std::string body = std::string(32, '\0') + std::string(16, '\0') + "the fork";
    const std::string resource = std::string("\x00\x05\x16\x07", 4) + Be32(0x00020000) + "Mac OS X        " + Be16(3) +
                                 Be32(9) + Be32(62) + Be32(32) + Be32(14) + Be32(94) + Be32(16) + Be32(2) + Be32(110) +
                                 Be32(8) + body;
    txmtest::WriteFile(std::string(kShare) + "/@eaDir/a/TERV:Resource", resource);
    txmtest::WriteFile(std::string(kShare) + "/@eaDir/a/com.example.B", "beta");
    for (const char *dir : {"/volume2/share/@eaDir", "/volume2/share/@eaDir/a"}) ASSERT_EQ(chmod(dir, 0777), 0);
}

std::string AsNobody(const std::function<int()> &step)
{
    return txmtest::RunAsUser(kNobody, kNobody, [&] { return std::string(step() == 0 ? "" : strerror(errno)); });
}

// The copies' plants, but for the device node: one found here is root's
// own and closed to others.
void PlantAtName(const copytest::Plant &plant, const copytest::RootSentinels &root, const std::string &at)
{
    copytest::PlantAt(plant, root, at);
    if (plant.kind == PlantKind::kDevice) {
        ASSERT_EQ(lchown(at.c_str(), 0, 0), 0) << at;
        ASSERT_EQ(chmod(at.c_str(), 0600), 0) << at;
    }
}

std::string Xattrs(const std::string &path)
{
    std::string names(4096, '\0');
    ssize_t n = llistxattr(path.c_str(), names.data(), names.size());
    std::string all;
    for (ssize_t at = 0; at < n; at += strlen(names.c_str() + at) + 1) {
        const char *name = names.c_str() + at;
        std::string value(4096, '\0');
        ssize_t got = lgetxattr(path.c_str(), name, value.data(), value.size());
        all += std::string(name) + "=" + (got < 0 ? "?" : value.substr(0, got)) + ";";
    }
    return all;
}

// Everything of root's any call could change: beside the share, and the
// planted entries of root's own kinds (his device node, his FIFO): type and
// mode, owner, bytes or target, attributes and the stand-in's fork.
std::map<std::string, std::string> RootsState(const std::vector<std::string> &extra = {})
{
    std::map<std::string, std::string> state;
    std::vector<std::string> roots = {kRoots};
    roots.insert(roots.end(), extra.begin(), extra.end());
    txmtest::WalkTree(roots, [&](const std::string &path, const struct stat &st) {
        char head[64];
        snprintf(head, sizeof head, "%07o %u:%u ", static_cast<unsigned>(st.st_mode), static_cast<unsigned>(st.st_uid),
                 static_cast<unsigned>(st.st_gid));
        std::string entry = head;
        if (S_ISREG(st.st_mode)) {
            entry += txmtest::ReadFile(path);
            const std::string fork = ea_stand_in::ForkOf(st);
            if (tlibc::ExistsNoFollow(fork)) entry += " fork:" + txmtest::ReadFile(fork);
        } else if (S_ISLNK(st.st_mode)) {
            char target[4096] = {};
            entry += std::string(target, readlink(path.c_str(), target, sizeof target - 1));
        }
        state[path] = entry + " " + Xattrs(path);
    });
    return state;
}

// One call of an entry point and what it gives back when the plant is
// refused (swapped plants give what they happen to give).
struct EntryPoint {
    std::vector<std::string> names;  // the object names it works on
    std::function<int()> call;
    int want;
    int rounds;  // of the call while nobody swaps
};

// An ext4 volume at /volume2 (user attributes for the SMB bits, hard links
// beside the share): the share "share", open to all, and root's files
// beside it (copytest::RootSentinels).
class EAPlantedObjects : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(volume_.ok());
        txmtest::PlaceStandIn("/usr/terv/bin/tervacltool");
        umask(022);
    }

    void Fresh()
    {
        root_.reset();
        for (const char *dir : {kShare, kRoots}) txmtest::RemoveAll(dir);
        root_.emplace(kRoots);
        txmtest::MakeDirs(kShare);
        ASSERT_EQ(chmod(kShare, 0777), 0);
    }

    const copytest::RootSentinels &Root() const { return *root_; }
    std::string Secret() const { return root_->Secret(); }

    // Files of the share, other than root's own, that hold bytes of root's.
    std::vector<std::string> RootsBytesInShare() const
    {
        std::vector<std::string> found;
        txmtest::WalkTree({kShare}, [&](const std::string &path, const struct stat &st) {
            if (S_ISREG(st.st_mode) && !root_->IsRootsFile(st) && root_->HoldsRootsBytes(txmtest::ReadFile(path))) {
                found.push_back(path);
            }
        });
        return found;
    }

    // Every row at every name the entry point works on; `prepare` lays the
    // metadata out again before each call.
    void RunRows(const EntryPoint &ep, const std::vector<Row> &rows, const std::function<void()> &prepare,
                 const std::function<std::string(const std::string &)> &plantAt)
    {
        for (const Row &row : rows) {
            SCOPED_TRACE(row.what);
            Fresh();
            prepare();
            std::vector<std::string> rootsKinds;
            copytest::Swapper::Pairs pairs;
            for (const std::string &name : ep.names) {
                const std::string at = plantAt(name);
                if (at.empty()) continue;
                if (row.swap != Swap::kNone) {
                    // His own file (0666) or folder (0777), and his link to
                    // root's file or folder beside it.
                    const bool folder = row.swap == Swap::kFolder;
                    const std::string other = at + ".swap", to = folder ? Root().Folder() : Secret();
                    ASSERT_EQ(AsNobody([&] {
                                  const int made = folder ? mkdir(at.c_str(), 0777)
                                                          : open(at.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
                                  if (made < 0) return -1;
                                  if (!folder) close(made);
                                  return symlink(to.c_str(), other.c_str());
                              }),
                              "")
                        << at;
                    pairs.emplace_back(at, other);
                    continue;
                }
                // A FIFO or device node in an object's place (in the
                // metadata it moves along with the rest).
                if ((row.plant->kind == PlantKind::kDevice || row.plant->kind == PlantKind::kFifo) && at == name) {
                    rootsKinds.push_back(at);
                }
                PlantAtName(*row.plant, Root(), at);
            }
            const auto before = RootsState(rootsKinds);
            txmtest::SyslogClear();
            if (row.swap != Swap::kNone) {
                copytest::Swapper swapper(pairs);
                ASSERT_TRUE(swapper.WaitFirst());
                copytest::ForRounds(ep.rounds, kSwapSeconds, [&](int) {
                    prepare();
                    ep.call();
                });
            } else {
                EXPECT_EQ(ep.call(), ep.want);
                EXPECT_TRUE(txmtest::SyslogContains("refused"));
            }
            EXPECT_EQ(RootsState(rootsKinds), before);
            root_->ExpectUntouched(row.what);
            EXPECT_EQ(RootsBytesInShare(), std::vector<std::string>{});
            if (HasFailure()) return;
        }
    }

    // The metadata entry points: the plants at the objects, then at an old
    // attribute file of the object.
    void MetadataRows(const EntryPoint &ep)
    {
        RunRows(ep, ObjectRows(), OldMetadata, [](const std::string &name) { return name; });
        if (testing::Test::HasFailure()) return;
        // The object is his plain file here; the plant stands at the
        // attribute file.
        const auto prepare = [] {
            OldMetadata();
            txmtest::WriteFile(kObject, "his", 0644);
            ASSERT_EQ(chown(kObject, kNobody, kNobody), 0);
            unlink(kAttrFile);
        };
        RunRows(ep, AttributeRows(), prepare, [](const std::string &name) {
            return name == kObject ? std::string(kAttrFile) : std::string();
        });
    }

    eatest::Ext4Volume volume_;
    SmbAttrStandIn smb_;
    std::optional<copytest::RootSentinels> root_;
};

int Sum(std::initializer_list<int> results)
{
    int sum = 0;
    for (int r : results) sum += r;
    return sum;
}

int OpenClose(const char *stream)
{
    const int fd = TERVEAOpen(TERV_EA_LAYOUT_FLAT, kObject, stream, O_RDONLY);
    if (fd < 0) return -1;
    close(fd);
    return 0;
}

TEST_F(EAPlantedObjects, Upgrade)
{
    MetadataRows({{kObject},
                  [] {
                      return Sum({TERVEAUpgrade(kObject, TERV_EA_RESOURCE_NAME),
                                  TERVEAUpgrade(kObject, TERV_EA_STREAM_NAME)});
                  },
                  0,
                  kMetadataRounds});
}

TEST_F(EAPlantedObjects, Open)
{
    MetadataRows({{kObject}, [] { return Sum({OpenClose(TERV_EA_RESOURCE_NAME), OpenClose(TERV_EA_STREAM_NAME)}); }, 0,
                  kMetadataRounds});
}

TEST_F(EAPlantedObjects, Rename)
{
    MetadataRows({{kObject, "/volume2/share/b"},
                  [] { return TERVEARename(kObject, "/volume2/share/b", 2, &kQuiet); },
                  0,
                  kMetadataRounds});
}

// To another native file system, to HFS+ (native attributes and the fork
// through the stand-in), and moved.
TEST_F(EAPlantedObjects, Copy)
{
    EANativeStandIn native;
    MetadataRows({{kObject, "/volume2/share/b", "/volume2/share/c", "/volume2/share/d"},
                  [] {
                      return Sum({TERVEACopy(kObject, "/volume2/share/b", 0, 0, 2, 2, 0, 0),
                                  TERVEACopy(kObject, "/volume2/share/c", 0, 0, 2, 6, 0, 0),
                                  TERVEACopy(kObject, "/volume2/share/d", 1, 0, 2, 2, 0, 0)});
                  },
                  0,
                  kCopyRounds});
}

TEST_F(EAPlantedObjects, ForkGet)
{
    EANativeStandIn native;
    RunRows({{kObject},
             [] {
                 char fork[64];
                 return TERVEAXattrGet(kObject, TERV_EA_XATTR_RESOURCE_FORK, fork, sizeof fork);
             },
             -1,
             kForkRounds},
            ObjectRows(), [] {}, [](const std::string &name) { return name; });
}

TEST_F(EAPlantedObjects, ForkSet)
{
    EANativeStandIn native;
    RunRows({{kObject}, [] { return TERVEAXattrSet(kObject, TERV_EA_XATTR_RESOURCE_FORK, "his fork", 8, 0); }, -1,
             kForkRounds},
            ObjectRows(), [] {}, [](const std::string &name) { return name; });
}

// A link, and what is no regular file or folder, count as a missing object;
// a file with a second name gives its fork only when no mode has to change
// for it (a copy's source may be any file root may read).
TEST_F(EAPlantedObjects, ForkOfAPlantedName)
{
    EANativeStandIn native;
    Fresh();
    struct Case {
        const char *what;
        PlantKind plant;
        mode_t secretMode;
        int want;
        int err;
    };
    const Case cases[] = {
        {"link", PlantKind::kLinkToFile, 0600, -1, TLIBC_ERR_FILE_NOT_FOUND},
        {"FIFO", PlantKind::kFifo, 0600, -1, TLIBC_ERR_FILE_NOT_FOUND},
        {"device node", PlantKind::kDevice, 0600, -1, TLIBC_ERR_FILE_NOT_FOUND},
        {"second name, mode to change", PlantKind::kSecondName, 0600, -1, TLIBC_ERR_OPEN_FAILED},
        {"second name, mode as it is", PlantKind::kSecondName, 0700, 11, 0},
    };
    const std::string secret = Secret();
    txmtest::WriteFile(ea_stand_in::ForkFile(secret), "root's fork");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        unlink(kObject);
        ASSERT_EQ(chmod(secret.c_str(), c.secretMode), 0);
        PlantAtName(copytest::PlantOf(c.plant), Root(), kObject);
        TLIBCErrSet(0, nullptr, 0);
        char fork[64];
        EXPECT_EQ(TERVEAXattrGet(kObject, TERV_EA_XATTR_RESOURCE_FORK, fork, sizeof fork), c.want);
        if (c.want < 0) {
            EXPECT_EQ(TLIBCErrGet(), c.err);
        }
        struct stat st {};
        ASSERT_EQ(stat(secret.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.secretMode);
    }
}

}  // namespace

namespace {

// The "._" companions of the FAT-like layout, at names a share user plants:
// his link to root's folder above a companion, and his link, root's hard
// link or his FIFO at a companion. Root's companion keeps its bytes, mode
// and name, none of its bytes reaches the share, and no stream file of the
// share is his link or root's file. Root's companion is that of his file
// "a" in his folder.
constexpr const char *kHisAd = "/volume2/share/._a";
constexpr const char *kStream = "/volume2/share/@eaDir/a@TervEAStream";

// Made by nobody himself.
bool HisFile(const char *path, const std::string &content)
{
    tlibc::Fd fd(open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    return fd.get() >= 0 && write(fd.get(), content.data(), content.size()) == static_cast<ssize_t>(content.size());
}

TEST_F(EAPlantedObjects, CompanionsAtPlantedNames)
{
    const std::string magic = std::string("\x00\x05\x16\x07", 4) + Be32(0x00020000);
    enum class At { kFolderAbove, kLinkAtCompanion, kHardLinkAtCompanion, kFifoAtCompanion, kLinkAtTarget };
    struct Case {
        const char *what;
        At plant;
        std::function<int()> call;
        int want;
    };
    const Case cases[] = {
        {"check, folder above is a link", At::kFolderAbove,
         [] { return TERVEACheckAdFile("/volume2/share/sub/._a"); }, -3},
        {"check, link at the companion", At::kLinkAtCompanion, [] { return TERVEACheckAdFile(kHisAd); }, -3},
        {"check, FIFO at the companion", At::kFifoAtCompanion, [] { return TERVEACheckAdFile(kHisAd); }, -3},
        {"remove, folder above is a link", At::kFolderAbove,
         [] { return TERVEARemove("/volume2/share/sub/a", 1, &kQuiet); }, -1},
        {"rename out of a linked folder", At::kFolderAbove,
         [] { return TERVEARename("/volume2/share/sub/a", "/volume2/share/b", 1, &kQuiet); }, 0},
        {"rename into a linked folder", At::kFolderAbove,
         [] { return TERVEARename(kObject, "/volume2/share/sub/x", 1, &kQuiet); }, 0},
        {"upgrade, link at the companion", At::kLinkAtCompanion,
         [] { return TERVEAUpgrade(kObject, TERV_EA_STREAM_NAME); }, 2},
        {"upgrade, hard link at the companion", At::kHardLinkAtCompanion,
         [] { return TERVEAUpgrade(kObject, TERV_EA_STREAM_NAME); }, 2},
        {"upgrade, FIFO at the companion", At::kFifoAtCompanion,
         [] { return TERVEAUpgrade(kObject, TERV_EA_STREAM_NAME); }, 2},
        {"copy, link at the source companion", At::kLinkAtCompanion,
         [] { return TERVEACopy(kObject, "/volume2/share/b", 0, 0, 1, 1, 0, 0); }, 0},
        {"copy, hard link at the source companion", At::kHardLinkAtCompanion,
         [] { return TERVEACopy(kObject, "/volume2/share/b", 0, 0, 1, 1, 0, 0); }, 0},
        {"copy, link at the destination companion", At::kLinkAtTarget,
         [] { return TERVEACopy(kObject, "/volume2/share/b", 0, 0, 1, 1, 0, 0); }, 0},
        {"plain copy, link at the source", At::kLinkAtCompanion,
         [] { return EACopyAdoubleV2(kHisAd, "/volume2/share/._b", EA_ADOUBLE_COPY); }, -1},
        {"plain copy, hard link at the source", At::kHardLinkAtCompanion,
         [] { return EACopyAdoubleV2(kHisAd, "/volume2/share/._b", EA_ADOUBLE_COPY); }, -1},
        {"plain copy, link at the destination", At::kLinkAtTarget,
         [] { return EACopyAdoubleV2(kHisAd, "/volume2/share/._b", EA_ADOUBLE_COPY); }, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        const std::string folder = Root().Folder(), rootAd = folder + "/._a";
        txmtest::WriteFile(rootAd, magic + txmtest::ReadFile(Root().Secret()), 0600);
        txmtest::WriteFile(kObject, "his", 0666);
        ASSERT_EQ(chown(kObject, kNobody, kNobody), 0);
        ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
        ASSERT_EQ(chmod(kShare, 0777), 0);
        std::string err;
        switch (c.plant) {
        case At::kFolderAbove:
            err = AsNobody([&] { return HisFile(kHisAd, magic + "his") ? symlink(folder.c_str(), "/volume2/share/sub") : -1; });
            break;
        case At::kLinkAtCompanion: err = AsNobody([&] { return symlink(rootAd.c_str(), kHisAd); }); break;
        case At::kHardLinkAtCompanion: ASSERT_EQ(link(rootAd.c_str(), kHisAd), 0); break;
        case At::kFifoAtCompanion: err = AsNobody([] { return mkfifo(kHisAd, 0666); }); break;
        case At::kLinkAtTarget:
            err = AsNobody([&] { return HisFile(kHisAd, magic + "his") ? symlink(rootAd.c_str(), "/volume2/share/._b") : -1; });
            break;
        }
        ASSERT_EQ(err, "");
        const auto before = RootsState();
        EXPECT_EQ(c.call(), c.want);
        EXPECT_EQ(RootsState(), before);
        // Root's hard link planted in the share is no copy.
        struct stat ad {}, st {};
        lstat(rootAd.c_str(), &ad);  // gone, when root's companion was moved or removed
        std::vector<std::string> copies;
        for (const std::string &path : RootsBytesInShare()) {
            if (lstat(path.c_str(), &st) != 0 || st.st_ino != ad.st_ino) copies.push_back(path);
        }
        EXPECT_EQ(copies, std::vector<std::string>{});
        EXPECT_NE(lstat(kStream, &st), 0) << "a stream of the share is the plant";
    }
}

}  // namespace

namespace {

// The old resource file is opened and checked, then moved into the resource
// stream; nobody keeps exchanging it with root's hard link to root's file
// beside it. The stream is never root's file (which root's later writes
// would change), nor is the old name left with anything but what stood
// there.
TEST_F(EAPlantedObjects, OldStreamSwappedWhileMoved)
{
    constexpr const char *kOld = "/volume2/share/@eaDir/a/TERV:Resource";
    constexpr const char *kOther = "/volume2/share/@eaDir/a/TERV:Resource.swap";
    constexpr const char *kNew = "/volume2/share/@eaDir/a@TervResource";
    Fresh();
    OldMetadata();
    txmtest::WriteFile(kObject, "his", 0666);
    ASSERT_EQ(link(Secret().c_str(), kOther), 0);
    struct stat secret {};
    ASSERT_EQ(stat(Secret().c_str(), &secret), 0);
    const auto before = RootsState();
    std::optional<copytest::Swapper> swapper(std::in_place, kOld, kOther);
    ASSERT_TRUE(swapper->WaitFirst());
    int stolen = 0, moved = 0;
    for (int round = 0; round < 3000; ++round) {
        TERVEAUpgrade(kObject, TERV_EA_RESOURCE_NAME);
        struct stat st {};
        if (lstat(kNew, &st) != 0) continue;
        ++moved;
        if (st.st_ino == secret.st_ino) ++stolen;
        // Back for the next round, whichever name is free.
        if (renameat2(AT_FDCWD, kNew, AT_FDCWD, kOld, RENAME_NOREPLACE) != 0 &&
            renameat2(AT_FDCWD, kNew, AT_FDCWD, kOther, RENAME_NOREPLACE) != 0) {
            break;
        }
    }
    swapper.reset();
    EXPECT_GT(moved, 0);
    EXPECT_EQ(stolen, 0) << moved;
    EXPECT_EQ(RootsState(), before);
}

}  // namespace
