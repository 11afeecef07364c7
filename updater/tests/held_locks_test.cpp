// Files root locks that another user could open, and so lock, for as long
// as he likes: root's file as an older build left it (open to others), his
// lock on it, and root's call. The call goes on within its bound, the file
// is left so that he cannot open it (or his lock no longer counts), and the
// next call does its work whatever he tries.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "name_writers.h"
#include "share_steps_fixture.h"
#include "terv_index.h"
#include "terv_vspace.h"
#include "txm_lock_holder.h"
#include "txm_test.h"
#include "updt_report.h"

namespace {

using namewriters::EndsInTime;
using namewriters::kSecondsAtMost;

constexpr uid_t kNobody = 65534;
constexpr const char *kDone = "/run/done";
constexpr const char *kFileIndexQueue = "/volume1/@eaDir/docs/" TERV_FINDEX_QUEUE_NAME;

struct Row {
    const char *name;
    std::string path;
    mode_t found;                 // root's file as an older build left it
    mode_t after;                 // what root leaves
    std::function<void()> prepare;
    std::function<bool()> act;    // root's call; true when its work is done
    bool queue;                   // made anew with its lines, which stay
};

// Another user, who opens the file and locks it when he can, and keeps it.
class Holder : public HoldingChild {
public:
    explicit Holder(const std::string &path)
        : HoldingChild(
              kNobody, kNobody,
              [path] {
                  const int fd = open(path.c_str(), O_RDONLY);
                  if (fd >= 0) flock(fd, LOCK_EX);
                  return true;
              },
              "nobody")
    {
    }
};

bool Holds(const std::string &path, const std::string &line)
{
    return txmtest::ReadFileOr(path, "").find(line) != std::string::npos;
}

void IndexedShare()
{
    sharestep::WriteShares({{"docs", "/volume1/docs"}});
    txmtest::WriteFile("/usr/terv/etc/smb.conf",
                       "[global]\n\tworkgroup = WG\n[docs]\n\tpath = /volume1/docs\n\tfileindex = yes\n");
    txmtest::WriteFile("/etc.defaults/tervinfo.conf", "supportfileindex=\"yes\"\nsupportphoto=\"yes\"\n");
    txmtest::MakeDirs("/volume1/docs");
    txmtest::MakeDirs("/volume1/@eaDir/docs", 0777);
    txmtest::MakeDirs("/var/spool");
}

bool ProgressWritten()
{
    UPDTProgressSet('P', -21);
    return txmtest::ReadFileOr(UPDT_PROGRESS_FILE, "").rfind("P:-21:", 0) == 0;
}

std::vector<Row> Rows()
{
    return {
        {"media queue", TERV_INDEX_QUEUE, 0777, 0600, IndexedShare,
         [] {
             TERVIndexAdd("/volume1/photo/a.jpg", nullptr, TERV_INDEX_O_UPPER);
             return Holds(TERV_INDEX_QUEUE, "O:/volume1/photo/a.jpg\n");
         },
         true},
        {"file-index queue", kFileIndexQueue, 0777, 0600, IndexedShare,
         [] {
             TERVIndexFindexAdd("/volume1/docs/a.txt", nullptr, TERV_FINDEX_COPIED);
             return Holds(kFileIndexQueue, "a:a.txt\n");
         },
         true},
        {"progress file", UPDT_PROGRESS_FILE, 0644, 0644, [] {}, ProgressWritten, false},
        {"progress file's lock", UPDT_PROGRESS_LOCK_FILE, 0644, 0600, [] {}, ProgressWritten, false},
        {"layer lock", VSPACE_LAYER_LOCK_FILE, 0644, 0600, [] {},
         [] {
             namewriters::SetLayer();
             return Holds(VSPACE_LAYER_STATUS_FILE, "uuid-md2=");
         },
         false},
    };
}

// Root's call in a child under umask 0, within the bound; whether it did
// its work.
bool ActInTime(const Row &row)
{
    txmtest::RemoveAll(kDone);
    pid_t child = -1;
    int status = 0;
    const auto act = [&] {
        umask(0);
        if (row.act()) txmtest::WriteFile(kDone, "yes");
    };
    EXPECT_TRUE(EndsInTime(act, &child, &status)) << "still running after " << kSecondsAtMost << " s";
    return tlibc::ExistsNoFollow(kDone);
}

TEST(HeldLocks, AnotherUsersLockNeverStopsRootAndCannotBeTakenAgain)
{
    for (const Row &row : Rows()) {
        SCOPED_TRACE(row.name);
        row.prepare();
        txmtest::WriteFile(row.path, "old\n", row.found);
        ASSERT_EQ(chmod(row.path.c_str(), row.found), 0);
        txmtest::SyslogClear();
        {
            Holder holder(row.path);
            EXPECT_TRUE(ActInTime(row));
            if (row.queue) {
                EXPECT_TRUE(txmtest::SyslogContains("was open to others; made anew with its lines"));
            }
        }
        struct stat st {};
        ASSERT_EQ(lstat(row.path.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, row.after);
        if (row.after == 0600) {
            EXPECT_EQ(txmtest::RunAsUser(kNobody, kNobody,
                                         [&] { return std::to_string(open(row.path.c_str(), O_RDONLY)); }),
                      "-1");
        }

        // He tries again: the next call is not held up.
        Holder again(row.path);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(ActInTime(row));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        if (row.queue) {
            EXPECT_EQ(txmtest::ReadFile(row.path).rfind("old\n", 0), 0u) << "a queue keeps its lines";
        }
    }
}

}  // namespace
