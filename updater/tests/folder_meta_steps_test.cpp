// Folder-based backup destinations: every backed-up folder is marked for a
// metadata update.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "err_messages.h"
#include "share_steps_fixture.h"
#include "txm_test.h"
#include "updt_folder_meta_steps.h"

namespace {

// Lays out a backup destination whose SQLite archive lists source folders, runs
// UpdateFolderBaseMetadata() over it, then checks which folders got a ".MetaUpdate" entry and what
// was logged. The fixture registers the shares, a test adds the destination's folders and calls
// WriteDestination(), and the step comes last because it works from what it finds on disk. The
// step is expected to return 0 in these tests even when rows fail, so failures show up in the log
// alone.
const std::string kDest = "/volume1/backup/dest1";

// A destination in the share "backup" whose archive database lists the rows.
void WriteDestination(const std::vector<std::string> &rows)
{
    txmtest::WriteFile(kDest + "/tervbkpinfo.db", "");
    txmtest::MakeDirs(kDest + "/@app");
    sqlite3 *db = nullptr;
    // A failed ASSERT_ returns from this helper only: the test is marked failed, but its body
    // still goes on to run the step.
    ASSERT_EQ(sqlite3_open((kDest + "/@app/_Terv_NetShareArchive.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "create table share_archive_tb (path text, stamp integer);", nullptr, nullptr, nullptr),
              SQLITE_OK);
    for (const auto &row : rows) {
        sqlite3_stmt *stmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "insert into share_archive_tb values (?, 1);", -1, &stmt, nullptr), SQLITE_OK);
        // An empty row is bound as empty text, not as NULL; that is how the first test gets a
        // blank path into the table.
        sqlite3_bind_text(stmt, 1, row.c_str(), -1, SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
}

mode_t Mode(const std::string &path)
{
    struct stat st {};
    // A missing path also gives 0, so comparing with 0777u proves that the entry exists as well.
    // With lstat() a link is judged by itself and not by its target.
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class FolderMeta : public testing::Test {
protected:
    void SetUp() override
    {
        sharestep::WriteShares({{"backup", "/volume1/backup"}, {"photo", "/volume1/photo"}});
        txmtest::MakeDirs("/volume1/photo/2020");
    }
};

TEST_F(FolderMeta, FoldersOfTheArchiveGetTheirMarker)
{
    txmtest::MakeDirs(kDest + "/photo/2020/summer");
    txmtest::MakeDirs(kDest + "/photo/2021");
    // A row loses its volume root and is looked up below the destination:
    // "/volume1/photo/2020/summer" becomes kDest + "/photo/2020/summer", which therefore has to
    // exist beforehand.
    WriteDestination({"/volume1/photo", "/volume1/photo/2020/summer", "/volume1/photo/2021", ""});
    // A folder with the database but without the destination file is none.
    txmtest::MakeDirs("/volume1/backup/other/@app/_Terv_NetShareArchive.db");
    txmtest::MakeDirs("/volume1/backup/other/photo/2020");

    EXPECT_EQ(UpdateFolderBaseMetadata(), 0);
    EXPECT_EQ(Mode(kDest + "/photo/2020/summer/.MetaUpdate"), 0777u);
    EXPECT_EQ(Mode(kDest + "/photo/2021/.MetaUpdate"), 0777u);
    EXPECT_FALSE(tlibc::ExistsNoFollow(kDest + "/photo/.MetaUpdate"));
    EXPECT_FALSE(tlibc::ExistsNoFollow("/volume1/backup/other/photo/2020/.MetaUpdate"));
    EXPECT_FALSE(tlibc::ExistsNoFollow("/volume1/photo/2020/.MetaUpdate"));
    const auto messages = ErrMessages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), "Invalid parameter"), messages.end());
    // Two of the four rows get a marker, yet the failure line is expected once, not twice: one of
    // the unmarked rows is passed over without it.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "Fail to mark folder base backup"), 1);
}

TEST_F(FolderMeta, RowsThatLeadOutOfTheDestinationCreateNothing)
{
    txmtest::MakeDirs(kDest + "/photo/marked");
    txmtest::MakeDirs("/volume1/photo/outside");
    txmtest::WriteFile("/etc/victim", "secret\n", 0600);
    ASSERT_EQ(symlink("/etc/victim", (kDest + "/photo/marked/.MetaUpdate").c_str()), 0);
    ASSERT_EQ(symlink("/volume1/photo/outside", (kDest + "/photo/jump").c_str()), 0);
    const std::vector<std::string> rows = {
        "/volume1/photo/../../../../etc",  // no "..": the marker would land in /etc
        "/volume1/photo/../../photo/outside",
        "/volume1/photo/jump",     // a link out of the destination
        "/volume1/photo/marked",   // the marker is a link
        "/srv/photo/x",            // no volume root
    };
    WriteDestination(rows);
    // Taken after the whole layout is in place; any earlier, and the test's own files and links
    // would count as changes made by the step.
    const auto before = txmtest::SnapshotTree({"/etc", "/volume1/photo"});

    EXPECT_EQ(UpdateFolderBaseMetadata(), 0);
    EXPECT_EQ(txmtest::SnapshotTree({"/etc", "/volume1/photo"}), before);
    EXPECT_EQ(Mode("/etc/victim"), 0600u);
    const auto messages = ErrMessages();
    // One line for each of the five rows, which also shows that a refused row does not end the
    // loop over the rest.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "Fail to mark folder base backup"),
              static_cast<long>(rows.size()));
    EXPECT_NE(std::find(messages.begin(), messages.end(), "Fail to invoke TERVShareNamePathGet()"), messages.end());
}

TEST_F(FolderMeta, ADatabaseWithoutTheTableIsLoggedAndTheStepGoesOn)
{
    txmtest::WriteFile(kDest + "/tervbkpinfo.db", "");
    // SQLite takes an empty file as a valid database without tables, so opening it works and the
    // query is what fails.
    txmtest::WriteFile(kDest + "/@app/_Terv_NetShareArchive.db", "");
    EXPECT_EQ(UpdateFolderBaseMetadata(), 0);
    const auto messages = ErrMessages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), "Fail to query archive database"), messages.end());
    EXPECT_NE(std::find(messages.begin(), messages.end(), "Fail to check folder base backup"), messages.end());
}

}  // namespace
