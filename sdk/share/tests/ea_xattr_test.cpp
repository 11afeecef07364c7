// Extended attributes through the native layer, and the resource fork as a file of its own.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ea_native_stand_in.h"
#include "ea_test_util.h"
#include "terv_share.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"
#include "txm_test.h"

namespace {

// Runs the extended attribute calls on one file of an ext4 volume that is mounted anew for each
// test. With an EANativeStandIn in scope, names without a namespace and the resource fork can be
// stored; without one, names reach the system calls unchanged. The fork is checked through the
// attribute calls and also as a separate file. Failures are told apart by errno and by the
// library's own error code.
constexpr const char *kObject = "/volume2/a/file";

// A writable ext4 volume at /volume2 (tmpfs keeps no user attributes on
// this kernel), with one file on it.
class EAXattr : public testing::Test {
protected:
    void SetUp() override
    {
        // The mount happened when the fixture was constructed; a fatal failure here keeps the test
        // body from running without it.
        ASSERT_TRUE(volume_.ok());
        txmtest::MakeDirs("/volume2/a");
        txmtest::WriteFile(kObject, "data", 0644);
    }

    eatest::Ext4Volume volume_;

    // The object's attribute names, sorted.
    static std::vector<std::string> Names(const char *path)
    {
        tlibc::SzList list(TLIBCSzListAlloc(512));
        std::vector<std::string> names;
        // The marker keeps a failed call from passing for an empty list.
        if (TERVEAXattrEnum(path, &list.p) != 0) return {"<failed>"};
        for (int i = 0; i < list.p->nItem; ++i) names.push_back(TLIBCSzListGet(list.p, i));
        // The order of a listing is not fixed, so comparisons need a sorted one.
        std::sort(names.begin(), names.end());
        return names;
    }

    static mode_t Mode(const char *path)
    {
        struct stat st {};
        stat(path, &st);
        return st.st_mode & 07777;
    }
};

TEST_F(EAXattr, ListOfAnObjectWithoutAttributesIsEmptied)
{
    EANativeStandIn standIn;
    // A missing path is treated like an object without attributes: success and an empty list, with
    // the stale entry gone.
    for (const char *path : {kObject, "/volume2/a/missing"}) {
        tlibc::SzList list(TLIBCSzListAlloc(512));
        ASSERT_GE(TLIBCSzListPush(&list.p, "stale"), 0);
        EXPECT_EQ(TERVEAXattrEnum(path, &list.p), 0) << path;
        EXPECT_EQ(list.p->nItem, 0) << path;
    }
}

TEST_F(EAXattr, NamesWithoutANamespaceGoThroughTheLayer)
{
    EANativeStandIn standIn;
    unsigned char info[32] = {};
    info[8] = 0x40;
    ASSERT_EQ(TERVEAXattrSet(kObject, TERV_EA_XATTR_FINDER_INFO, info, sizeof info, 0), 0);
    ASSERT_EQ(TERVEAXattrSet(kObject, "com.example.note", "hello", 5, 0), 0);
    EXPECT_EQ(Names(kObject), (std::vector<std::string>{"com.apple.FinderInfo", "com.example.note"}));

    // A null buffer of size 0 asks for the length only; the four-byte buffer below is one too
    // small for "hello".
    EXPECT_EQ(TERVEAXattrGet(kObject, "com.example.note", nullptr, 0), 5);
    char small[4];
    errno = 0;
    EXPECT_EQ(TERVEAXattrGet(kObject, "com.example.note", small, sizeof small), -1);
    EXPECT_EQ(errno, ERANGE);
    unsigned char back[32] = {};
    ASSERT_EQ(TERVEAXattrGet(kObject, TERV_EA_XATTR_FINDER_INFO, back, sizeof back), 32);
    EXPECT_EQ(memcmp(back, info, sizeof info), 0);
    errno = 0;
    EXPECT_EQ(TERVEAXattrSet(kObject, "com.example.note", "x", 1, XATTR_CREATE), -1);
    EXPECT_EQ(errno, EEXIST);
}

TEST_F(EAXattr, SystemCallsTakeNamesAsTheyAre)
{
    ASSERT_EQ(TERVEAXattrSet(kObject, "user.plain", "v", 1, 0), 0);
    char value[8] = {};
    // Asks the kernel directly, which shows that the name was stored as given, prefix included.
    EXPECT_EQ(getxattr(kObject, "user.plain", value, sizeof value), 1);
    EXPECT_EQ(Names(kObject), std::vector<std::string>{"user.plain"});
    // This kernel keeps no attribute without a namespace.
    EXPECT_EQ(TERVEAXattrSet(kObject, TERV_EA_XATTR_FINDER_INFO, "v", 1, 0), -1);
}

TEST_F(EAXattr, ResourceForkIsAFileOfItsOwn)
{
    EANativeStandIn standIn;
    errno = 0;
    // A missing fork is reported twice, as ENODATA in errno and as file not found in the library's
    // code.
    EXPECT_EQ(TERVEAXattrGet(kObject, TERV_EA_XATTR_RESOURCE_FORK, nullptr, 0), -1);
    EXPECT_EQ(errno, ENODATA);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_FILE_NOT_FOUND);
    errno = 0;
    EXPECT_EQ(TERVEAXattrSet(kObject, TERV_EA_XATTR_RESOURCE_FORK, "r", 1, XATTR_REPLACE), -1);
    EXPECT_EQ(errno, ENODATA);

    const std::string fork(1000, 'f');
    ASSERT_EQ(TERVEAXattrSet(kObject, TERV_EA_XATTR_RESOURCE_FORK, fork.data(), fork.size(), 0), 0);
    EXPECT_EQ(txmtest::ReadFile(ea_stand_in::ForkFile(kObject)), fork);
    EXPECT_EQ(TERVEAXattrGet(kObject, TERV_EA_XATTR_RESOURCE_FORK, nullptr, 0), 1000);
    // One byte short of the fork, so the read is refused with ERANGE.
    std::string small(999, '\0');
    errno = 0;
    EXPECT_EQ(TERVEAXattrGet(kObject, TERV_EA_XATTR_RESOURCE_FORK, small.data(), small.size()), -1);
    EXPECT_EQ(errno, ERANGE);
    std::string back(1000, '\0');
    EXPECT_EQ(TERVEAXattrGet(kObject, TERV_EA_XATTR_RESOURCE_FORK, back.data(), back.size()), 1000);
    EXPECT_EQ(back, fork);
    // Writing and reading the fork must leave the object's own permissions alone.
    EXPECT_EQ(Mode(kObject), 0644u);

    errno = 0;
    EXPECT_EQ(TERVEAXattrSet(kObject, TERV_EA_XATTR_RESOURCE_FORK, "new", 3, XATTR_CREATE), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(txmtest::ReadFile(ea_stand_in::ForkFile(kObject)), fork);

    EXPECT_EQ(TERVEAXattrGet("/volume2/a", TERV_EA_XATTR_RESOURCE_FORK, nullptr, 0), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_FILE_NOT_FOUND);
    EXPECT_EQ(TERVEAXattrGet("/volume2/a/missing", TERV_EA_XATTR_RESOURCE_FORK, nullptr, 0), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_FILE_NOT_FOUND);
}

TEST_F(EAXattr, ForkOfAnotherUsersObjectLeavesModeAndUserAsTheyWere)
{
    EANativeStandIn standIn;
    ASSERT_EQ(TERVEAXattrSet(kObject, TERV_EA_XATTR_RESOURCE_FORK, "fork", 4, 0), 0);
    // Comes after the fork is stored, so the write ran as the test's user and the read below runs
    // as user 1.
    ASSERT_EQ(chown(kObject, 1, 1), 0);
    {
        txmtest::EffectiveUser user(1);
        ASSERT_TRUE(user.ok());
        char back[4];
        EXPECT_EQ(TERVEAXattrGet(kObject, TERV_EA_XATTR_RESOURCE_FORK, back, sizeof back), 4);
        // Checked inside the scope: a call that changes the effective user for its own work has to
        // return to user 1.
        EXPECT_EQ(geteuid(), 1u);
    }
    EXPECT_EQ(Mode(kObject), 0644u);
}

TEST_F(EAXattr, MissingArgumentsAreLoggedWithTheirCondition)
{
    tlibc::SzList list(TLIBCSzListAlloc(512));
    // Gives a valid address that holds a null list, to reach the check on *ppList.
    TLIB_SZLIST *none = nullptr;
    struct Case {
        std::function<int()> call;
        const char *condition;
    };
    // The conditions are matched as text, some with NULL and some with its expansion, so a change
    // in how the check turns its argument into a string breaks these cases.
    const Case cases[] = {
        {[&] { return TERVEAXattrEnum(nullptr, &list.p); }, "((void *)0) != szPath"},
        {[&] { return TERVEAXattrEnum(kObject, &none); }, "NULL != *ppList"},
        {[&] { return TERVEAXattrGet(kObject, "n", nullptr, 4); },
         "((0 < cbValue && NULL != szValue) || 0 == cbValue)"},
        {[&] { return TERVEAXattrSet(kObject, nullptr, "v", 1, 0); }, "((void *)0) != szName"},
        {[&] { return TERVEAXattrSet(kObject, "n", "v", -1, 0); }, "0 <= cbValue"},
    };
    for (const auto &c : cases) {
        // Cleared for each case, or a line logged by an earlier one could satisfy the search.
        txmtest::SyslogClear();
        EXPECT_EQ(c.call(), -1) << c.condition;
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER) << c.condition;
        EXPECT_TRUE(txmtest::SyslogContains(std::string("Invaild Argument (") + c.condition + ")=[0]"))
            << c.condition;
    }
}

}  // namespace
