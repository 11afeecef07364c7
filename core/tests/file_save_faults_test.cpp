// The key/value, line and section writers when a call of theirs fails, when
// they are killed in the middle and on a full volume: the old file or the
// new one, whole, and a failure reported as one.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cctype>
#include <signal.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tlibc.h"
#include "txm_fault.h"
#include "txm_test.h"

namespace {

constexpr const char *kDir = "/tmp/save";
constexpr const char *kFile = "/tmp/save/settings.conf";
// Holds a comment, a header and two keys, so each writer has something to change and something
// that must survive.
const std::string kOld = "# settings\n[s]\nk=old\nother=1\n";

// The caller owns the returned hash and frees it. Each insertion gets the address of the pointer,
// so the pointer is returned only after the last one.
TLIB_SZHASH *Hash(const std::map<std::string, std::string> &entries)
{
    TLIB_SZHASH *pHash = TLIBCSzHashAlloc(512);
    for (const auto &[k, v] : entries) TLIBCSzHashSetValue(&pHash, k.c_str(), v.c_str());
    return pHash;
}

// Used as Saved(w.save()): the argument is evaluated before the body runs, so the code read here
// is the one the save left.
txmtest::SaveResult Saved(int result)
{
    return {result, TLIBCErrGet()};
}

// One save: the file before (none when absent), the call, the file after
// and what the call returns then.
struct Writer {
    const char *name;
    std::optional<std::string> before;
    std::function<int()> save;
    std::string after;
    // What a successful save returns. SetKeys overrides it with 2, for one key set and one
    // removed.
    int done = 1;
};

// Builds the table anew on each call. The lambdas make and free their own hashes, since a sweep
// runs the same save many times.
std::vector<Writer> Writers()
{
    return {
        {"SetKeyValue", kOld, [] { return TLIBCFileSetKeyValue(kFile, "k", "new", nullptr); },
         "# settings\n[s]\nk=new\nother=1\n"},
        {"SetKeyValue of a new file", std::nullopt, [] { return TLIBCFileSetKeyValue(kFile, "k", "new", nullptr); },
         "k=new\n"},
        {"SetKeys", kOld,
         [] {
             TLIB_SZHASH *set = Hash({{"k", "new"}});
             TLIB_SZHASH *remove = Hash({{"other", ""}});
             int r = TLIBCFileSetKeys(kFile, set, remove, nullptr);
             TLIBCSzHashFree(set);
             TLIBCSzHashFree(remove);
             return r;
         },
         "# settings\n[s]\nk=new\n", 2},
        {"RemoveKey", kOld, [] { return TLIBCFileRemoveKey(kFile, "other"); }, "# settings\n[s]\nk=old\n"},
        {"SetLine", kOld, [] { return TLIBCFileSetLine(kFile, "other=", "other=2", 0); },
         "# settings\n[s]\nk=old\nother=2\n"},
        {"AddLine appended", kOld, [] { return TLIBCFileAddLine(kFile, nullptr, "x=1", TLIBC_FILE_INSERT_AFTER); },
         kOld + "x=1\n"},
        {"AddLine of a new file", std::nullopt,
         [] { return TLIBCFileAddLine(kFile, nullptr, "x=1", TLIBC_FILE_INSERT_AFTER); }, "x=1\n"},
        {"AddSection", kOld,
         [] {
             TLIB_SZHASH *hash = Hash({{"k", "v"}});
             int r = TLIBCFileAddSection(kFile, "t", hash, nullptr);
             TLIBCSzHashFree(hash);
             return r;
         },
         kOld + "[t]\nk=v\n"},
        {"SetSection", kOld,
         [] {
             TLIB_SZHASH *hash = Hash({{"k", "new"}});
             int r = TLIBCFileSetSection(kFile, "s", nullptr, hash, nullptr);
             TLIBCSzHashFree(hash);
             return r;
         },
         "# settings\n[s]\nk=new\n"},
    };
}

// An absent file gives no value rather than empty text, so a writer that starts without a file can
// be checked for leaving none.
std::optional<std::string> Content()
{
    if (!tlibc::ExistsNoFollow(kFile)) return std::nullopt;
    return txmtest::ReadFile(kFile);
}

// Whatever lies in the folder besides the file.
std::vector<std::string> Others()
{
    std::vector<std::string> names;
    DIR *d = opendir(kDir);
    for (dirent *e; d != nullptr && (e = readdir(d)) != nullptr;) {
        std::string name = e->d_name;
        // The filler is what the full volume test uses up the space with, so it is no leftover of
        // a writer.
        if (name != "." && name != ".." && name != "settings.conf" && name != ".txm-filler") names.push_back(name);
    }
    if (d != nullptr) closedir(d);
    return names;
}

// Removes the file even when there is nothing to lay, so that a "new file" writer really starts
// without one. Leftovers go too, or those of a killed run would be blamed on the next.
void Lay(const Writer &w)
{
    txmtest::RemoveAll(kFile);
    for (const auto &name : Others()) txmtest::RemoveAll(std::string(kDir) + "/" + name);
    if (w.before) txmtest::WriteFile(kFile, *w.before, 0640);
}

// One case per writer: each sweep is a few dozen runs of a child.
class FileSaveFaults : public testing::TestWithParam<size_t> {};

TEST_P(FileSaveFaults, EveryFailedOrKilledCallLeavesTheOldFileOrTheNew)
{
    txmtest::MakeDirs(kDir);
    const Writer w = Writers()[GetParam()];
    SCOPED_TRACE(w.name);
    auto made = txmtest::SweepFaults(
        txmtest::SaveCalls(), [&] { Lay(w); },
        [&] {
            TLIBCErrSetCode(0);
            return Saved(w.save());
        },
        [&](const txmtest::FaultPoint &point, const txmtest::FaultRun &run) {
            SCOPED_TRACE(point.Describe());
            if (point.kill) {
                // A killed process can't tidy up, so only the file itself is checked here, not
                // what lies beside it.
                EXPECT_TRUE(Content() == w.before || Content() == w.after);
                return;
            }
            if (run.saved.result < 0) {
                EXPECT_NE(run.saved.code, 0);
                EXPECT_EQ(Content(), w.before);
                EXPECT_EQ(Others(), std::vector<std::string>{});
            } else {
                // A failing call need not fail the save. If the save reports success, the new
                // content must be complete.
                EXPECT_EQ(run.saved.result, w.done);
                EXPECT_EQ(Content(), w.after);
            }
        });
    // The calls the save made, by name. Data may take several writes, but there is one sync and
    // one rename.
    EXPECT_GE(made["write"], 1);
    EXPECT_EQ(made["fsync"], 1);
    EXPECT_EQ(made["rename"], 1);
}

// The parameter is an index into Writers(), and the range follows the table's size, so a new row
// is tested without a change here.
INSTANTIATE_TEST_SUITE_P(Writers, FileSaveFaults, testing::Range<size_t>(0, Writers().size()),
                         [](const testing::TestParamInfo<size_t> &info) {
                             std::string name;
                             for (char c : std::string(Writers()[info.param].name)) {
                                 // Test names may not hold blanks, so "AddLine appended" becomes
                                 // "AddLineappended". Names must still differ once the blanks are
                                 // gone.
                                 if (isalnum(static_cast<unsigned char>(c))) name += c;
                             }
                             return name;
                         });

TEST(FileSaveFullVolume, LeavesTheOldFileOrTheNew)
{
    txmtest::MountTmpfs(kDir, 64);
    for (const Writer &w : Writers()) {
        SCOPED_TRACE(w.name);
        bool saved = false;
        // Starts with no free page and allows one more each round until the save succeeds, with 3
        // as the last try. The early rounds exercise the failure, the last one the success.
        for (unsigned pages = 0; !saved && pages < 4; ++pages) {
            SCOPED_TRACE(std::to_string(pages) + " free pages");
            // The order matters: the filler goes first to make room for the old file, and the
            // volume is filled again only once that file is in place.
            txmtest::RemoveAll(std::string(kDir) + "/.txm-filler");
            Lay(w);
            txmtest::FillFileSystem(kDir, pages);
            TLIBCErrSetCode(0);
            const int r = w.save();
            saved = r >= 0;
            if (saved) {
                EXPECT_EQ(r, w.done);
                EXPECT_EQ(Content(), w.after);
            } else {
                EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_WRITE_FAILED);
                EXPECT_EQ(Content(), w.before);
            }
            EXPECT_EQ(Others(), std::vector<std::string>{});
        }
        EXPECT_TRUE(saved) << "a free page is enough";
    }
}

}  // namespace
