// The swap-disk list: adding and removing disks, long lists, disks outside the server, its lock.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "ebox_fixture.h"
#include "terv_disk_info.h"
#include "tlibc_err.h"
#include "txm_lock_holder.h"
#include "txm_test.h"

namespace {

// Checks that adding, removing and querying swap disks keep two files in step: the swap_disks key
// of the settings file and a plain copy of its list under /tmp. Edits start from the settings file
// and rewrite both. Queries answer from the copy: 1 for listed, 0 for not listed, 2 when a later
// query finds no copy, and -1 for a failure. Disks are listed by number, sda being 1, sdb 2 and
// sdc 3. Both files must be in place before a test's first call, since a process's first query can
// behave differently from later ones.
constexpr const char *kInfo = "/etc/tervinfo.conf";
constexpr const char *kCopy = "/tmp/swap_disks";

// Internal bays a to c; eSATA port g with a unit of sdga and sdgb. The port
// map is cached per process: one test case per layout.
class SwapDisks : public EBoxTest {
protected:
    void SetUp() override
    {
        EBoxTest::SetUp();
        txmtest::WriteFile("/etc.defaults/tervinfo.conf",
                           "supportsas=\"no\"\nusbportcfg=\"0x100000\"\nesataportcfg=\"0x40\"\ninternalportcfg=\"0x7\"\n");
        PlaceHost(3, ChipKeys("0x3726", "QF2322", "0", "/dev/sdga,/dev/sdgb"));
    }
};

TEST_F(SwapDisks, AddRemoveAndTheLastDiskGone)
{
    txmtest::WriteFile(kInfo, "hostname=\"nas\"\nswap_disks=\"1 3\"\nmaxdisks=\"4\"\n");
    txmtest::WriteFile(kCopy, "1 3");
    EXPECT_EQ(TERVDiskIsAssignedToSwap("sdc"), 1);

    struct Step {
        const char *name;
        int op;
        const char *list;  // the key's value afterwards; null: no key
    };
    // The steps build on each other, so their order matters: "1 3" loses 3, a second removal
    // changes nothing, 2 is appended, a partition of a listed disk adds no duplicate, the unknown
    // op 7 succeeds without an edit, and the last two removals empty the list.
    const Step steps[] = {
        {"sdc", TERV_SWAP_REMOVE, "1"},
        {"sdc", TERV_SWAP_REMOVE, "1"},
        {"/dev/sdb", TERV_SWAP_ADD, "1 2"},
        {"sdb2", TERV_SWAP_ADD, "1 2"},
        {"sdb", 7, "1 2"},
        {"sda", TERV_SWAP_REMOVE, "2"},
        {"sdb", TERV_SWAP_REMOVE, nullptr},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(std::string(s.name) + " op " + std::to_string(s.op));
        ASSERT_EQ(TERVDiskAssignToSwap(s.name, s.op), 0);
        // The whole file is compared, so the neighbouring keys must keep their text and place;
        // with the last disk gone the swap_disks line must vanish, not stay with an empty value.
        std::string expected = "hostname=\"nas\"\nmaxdisks=\"4\"\n";
        if (s.list != nullptr) {
            expected = std::string("hostname=\"nas\"\nswap_disks=\"") + s.list + "\"\nmaxdisks=\"4\"\n";
            EXPECT_EQ(txmtest::ReadFileOr(kCopy, "(none)"), s.list);
        }
        EXPECT_EQ(txmtest::ReadFile(kInfo), expected);
    }
    // No key and no copy: the test answers as the settings file does.
    EXPECT_FALSE(tlibc::ExistsNoFollow(kCopy));
    EXPECT_EQ(TERVDiskIsAssignedToSwap("sdc"), 2);
    EXPECT_EQ(TERVDiskIsAssignedToSwap("sda"), 2);

    ASSERT_EQ(TERVDiskAssignToSwap("sdc", TERV_SWAP_ADD), 0);
    EXPECT_EQ(txmtest::ReadFile(kInfo), "hostname=\"nas\"\nmaxdisks=\"4\"\nswap_disks=\"3\"\n");
    EXPECT_EQ(TERVDiskIsAssignedToSwap("sdc"), 1);
    EXPECT_EQ(TERVDiskIsAssignedToSwap("sdb"), 0);
}

TEST_F(SwapDisks, AListLongerThanSixtyThreeCharactersIsCopiedWhole)
{
    // A machine with many disks; the copy still holds an older, short list.
    std::string list;
    // 31 two-digit numbers with 30 spaces between them make 92 characters.
    for (int disk = 10; disk <= 40; ++disk) list += std::to_string(disk) + " ";
    list.pop_back();
    ASSERT_GT(list.size(), 63u);
    txmtest::WriteFile(kInfo, "swap_disks=\"" + list + "\"\n");
    txmtest::WriteFile(kCopy, "1 3");

    // The new list must grow from the settings file: starting from the stale copy would give "1 3
    // 2", and sdc would still count as listed.
    ASSERT_EQ(TERVDiskAssignToSwap("sdb", TERV_SWAP_ADD), 0);
    EXPECT_EQ(txmtest::ReadFile(kCopy), list + " 2");
    EXPECT_EQ(TERVDiskIsAssignedToSwap("sdb"), 1);
    EXPECT_EQ(TERVDiskIsAssignedToSwap("sdc"), 0);
}

TEST_F(SwapDisks, DisksOutsideTheServerAndBadNames)
{
    txmtest::WriteFile(kInfo, "swap_disks=\"1\"\n");
    txmtest::WriteFile(kCopy, "1");
    txmtest::SyslogClear();
    // Disks behind the eSATA port are refused without a log entry, unlike hda below, whose name
    // cannot be parsed.
    EXPECT_EQ(TERVDiskAssignToSwap("sdga", TERV_SWAP_ADD), -1);
    EXPECT_EQ(TERVDiskIsAssignedToSwap("sdga"), 0);
    EXPECT_EQ(TERVDiskAssignToSwap("sdg", TERV_SWAP_ADD), -1);  // the eSATA disk itself
    EXPECT_TRUE(txmtest::SyslogMessages().empty());
    EXPECT_EQ(txmtest::ReadFile(kInfo), "swap_disks=\"1\"\n");

    EXPECT_EQ(TERVDiskAssignToSwap("hda", TERV_SWAP_ADD), -1);
    EXPECT_EQ(TERVDiskIsAssignedToSwap("hda"), -1);
    EXPECT_TRUE(txmtest::SyslogContains("Failed to parse disk hda topology"));
    // Cleared so that the code read below must come from the null call.
    TLIBCErrSetCode(0);
    EXPECT_EQ(TERVDiskAssignToSwap(nullptr, TERV_SWAP_ADD), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    EXPECT_EQ(TERVDiskIsAssignedToSwap(nullptr), -1);
}

TEST_F(SwapDisks, GivesUpWhileAnotherProcessHoldsTheSettingsLock)
{
    txmtest::WriteFile(kInfo, "swap_disks=\"1 3\"\n");
    txmtest::MakeDirs("/tmp/lock");
    LockHolder holder("/tmp/lock/lock_tervinfo");
    auto start = std::chrono::steady_clock::now();
    TLIBCErrSetCode(0);
    int r = TERVDiskAssignToSwap("sdb", TERV_SWAP_ADD);
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r, -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_LOCK_FAILED);
    EXPECT_GE(waited, 4.5);
    EXPECT_EQ(txmtest::ReadFile(kInfo), "swap_disks=\"1 3\"\n");
    EXPECT_FALSE(tlibc::ExistsNoFollow(kCopy));

    holder.Release();
    // The same call works once the lock is free, and 2 goes to the end: the list is not sorted.
    ASSERT_EQ(TERVDiskAssignToSwap("sdb", TERV_SWAP_ADD), 0);
    EXPECT_EQ(txmtest::ReadFile(kInfo), "swap_disks=\"1 3 2\"\n");
}

// Until the copy exists only the first call of a process reads the
// settings file (and makes the copy).
TEST_F(SwapDisks, FirstCallWithoutCopyReadsTheSettingsFile)
{
    txmtest::WriteFile(kInfo, "swap_disks=\"2\"\n");
    EXPECT_EQ(TERVDiskIsAssignedToSwap("sdb"), 1);
    EXPECT_EQ(txmtest::ReadFileOr(kCopy, "(none)"), "2");
    EXPECT_EQ(TERVDiskIsAssignedToSwap("sda"), 0);
    txmtest::RemoveAll(kCopy);
    EXPECT_EQ(TERVDiskIsAssignedToSwap("sdb"), 2);
}

TEST_F(SwapDisks, FirstCallWithoutSettingsFile)
{
    txmtest::SyslogClear();
    EXPECT_EQ(TERVDiskIsAssignedToSwap("sdb"), -1);
    EXPECT_TRUE(txmtest::SyslogContains("Error happened when trying to get key swap_disks from /etc/tervinfo.conf"));
    // The failed first read is not repeated: the second query answers 2, and adding fails instead
    // of creating a settings file.
    EXPECT_EQ(TERVDiskIsAssignedToSwap("sdb"), 2);
    EXPECT_EQ(TERVDiskAssignToSwap("sdb", TERV_SWAP_ADD), -1);
    EXPECT_FALSE(tlibc::ExistsNoFollow(kInfo));
}

}  // namespace
