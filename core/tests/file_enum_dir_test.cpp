// Listing a folder's entries by kind and pattern.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "szlist_items.h"
#include "tlibc.h"
#include "txm_test.h"

namespace {

// Lists one prepared folder with TLIBCFileEnumDir and compares the names, the returned count and
// the error codes. The fixture fills /tmp/ed before each test with plain files, a folder, two
// links and a fifo. One test walks a table of patterns and flags, the other a table of refused
// calls. A list wrapper lends its raw pointer to the call and hands back the names sorted, since a
// folder is read in no fixed order.
struct List : tlibc::SzList {
    List() : tlibc::SzList(TLIBCSzListAlloc(512)) {}
    Items Sorted() const
    {
        Items items = ItemsOf(p);
        std::sort(items.begin(), items.end());
        return items;
    }
};

using Names = std::vector<std::string>;

class FileEnumDir : public testing::Test {
protected:
    void SetUp() override
    {
        txmtest::WriteFile("/tmp/ed/a.conf", "");
        txmtest::WriteFile("/tmp/ed/B.CONF", "");
        txmtest::WriteFile("/tmp/ed/conf.txt", "");
        txmtest::WriteFile("/tmp/ed/#old.conf", "");
        txmtest::MakeDirs("/tmp/ed/dir.conf");
        ASSERT_EQ(symlink("/tmp/ed/a.conf", "/tmp/ed/link.conf"), 0);
        // The dangling link and the fifo stand in no expected list, not even the one for flags 0.
        ASSERT_EQ(symlink("/tmp/ed/none", "/tmp/ed/dangling.conf"), 0);
        ASSERT_EQ(mkfifo("/tmp/ed/fifo.conf", 0600), 0);
    }
};

TEST_F(FileEnumDir, ListsTheEntriesOfTheKindsAndPattern)
{
    struct Case {
        const char *name;
        const char *pattern;
        int flags;
        Names want;
    };
    // Sorting is by byte, so "#" comes before "B" and "B" before "a". With a pattern given,
    // "#old.conf" drops out although it ends in ".conf"; 4 ties the pattern to the end, 2 to the
    // start.
    const Case cases[] = {
        {"everything", nullptr, 0, {"#old.conf", "B.CONF", "a.conf", "conf.txt", "dir.conf", "link.conf"}},
        {"directories", nullptr, 0x40, {"dir.conf"}},
        {"regular files, links followed", nullptr, 0x80,
         {"#old.conf", "B.CONF", "a.conf", "conf.txt", "link.conf"}},
        {"files ending in .conf", ".conf", 0x80 | 4, {"a.conf", "link.conf"}},
        {"ignoring case", ".conf", 0x80 | 4 | 0x400, {"B.CONF", "a.conf", "link.conf"}},
        {"beginning with conf", "conf", 0x80 | 2, {"conf.txt"}},
        {"anywhere", "conf", 0x40, {"dir.conf"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        List list;
        ASSERT_EQ(TLIBCFileEnumDir("/tmp/ed", c.pattern, &list.p, c.flags), static_cast<int>(c.want.size()));
        EXPECT_EQ(list.Sorted(), c.want);
    }

    // Appends to what the list holds.
    List list;
    ASSERT_EQ(TLIBCSzListPush(&list.p, "held"), 0);
    // The result is the length of the whole list, not the number added: "held" plus "dir.conf"
    // makes 2.
    EXPECT_EQ(TLIBCFileEnumDir("/tmp/ed", nullptr, &list.p, 0x40), 2);
}

TEST_F(FileEnumDir, Failures)
{
    List list;
    TLIB_SZLIST *none = nullptr;
    struct Case {
        const char *dir;
        TLIB_SZLIST **list;
        int flags;
        int code;
    };
    const Case cases[] = {
        {nullptr, &list.p, 0, TLIBC_ERR_BAD_PARAMETER}, {"/tmp/ed", nullptr, 0, TLIBC_ERR_BAD_PARAMETER},
        {"/tmp/ed", &none, 0, TLIBC_ERR_BAD_PARAMETER}, {"/tmp/ed", &list.p, -1, TLIBC_ERR_BAD_PARAMETER},
        {"/tmp/missing", &list.p, 0, TLIBC_ERR_OPEN_FAILED}, {"/tmp/ed/a.conf", &list.p, 0, TLIBC_ERR_OPEN_FAILED},
    };
    for (const auto &c : cases) {
        // Cleared for each case, so that a code left by the case before cannot pass for this one.
        TLIBCErrSetCode(0);
        EXPECT_EQ(TLIBCFileEnumDir(c.dir, nullptr, c.list, c.flags), -1);
        EXPECT_EQ(TLIBCErrGet(), c.code);
    }
    // The cases share this list, so one name added by a failing call would show here.
    EXPECT_EQ(list.p->nItem, 0);
}

}  // namespace
