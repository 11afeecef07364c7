// Valid-user lists: existing names kept once as stored, from the live user database.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "terv_share.h"
#include "tlibc.h"
#include "txm_fixture.h"
#include "txm_test.h"

namespace {

// Checks how lists of user and @group names are normalised against user and group databases opened
// from freshly written account files. Normalise turns success and failure alike into a string, so
// one table of expected strings covers both. The same out_ and cbOut_ go into each call of a test,
// and TearDown frees the buffer once.
class ValidUserList : public testing::Test {
protected:
    void SetUp() override
    {
        // The account files must be in place before the databases are opened.
        txmtest::WriteAccountFiles(txmtest::DefaultAccounts());
        users_ = TERVUserDBOpenChecked();
        groups_ = TERVGroupDBOpenChecked();
        ASSERT_NE(users_, nullptr);
        ASSERT_NE(groups_, nullptr);
    }
    // Runs even when an assertion in SetUp fails, so the handles can still be null here.
    void TearDown() override
    {
        TERVUserDBClose(users_);
        TERVGroupDBClose(groups_);
        free(out_);
    }
    // The normalised list, or "(failed 0x....)".
    std::string Normalise(const char *list, TERV_GROUP_DB *groups)
    {
        if (TERVUserGetValidUserList2(list, &out_, &cbOut_, groups, users_) != 0) {
            char code[32];
            snprintf(code, sizeof(code), "(failed 0x%04X)", TLIBCErrGet());
            return code;
        }
        return out_;
    }
    TERV_USER_DB *users_ = nullptr;
    TERV_GROUP_DB *groups_ = nullptr;
    char *out_ = nullptr;
    size_t cbOut_ = 0;
};

TEST_F(ValidUserList, KeepsExistingNamesOnceAsStored)
{
    struct Case {
        const char *list;
        bool withGroups;
        const char *want;
    };
    // Must outlive cases, which keeps only its c_str() pointer.
    const std::string tooLong(493, 'a');  // its key does not fit
    // Without a group database, "@staff" fails the whole list, but "DOM\@x" does not start with
    // '@' and is merely dropped as a domain name.
    const Case cases[] = {
        {"Alice,alice,nobody,NOBODY,@staff", true, "alice,@Staff"},
        {"", true, ""},
        {"root,,daemon,root", true, "root,daemon"},
        {"ghost,@ghosts,@STAFF,@Staff", true, "@Staff"},
        // Outside a domain, domain names are dropped, groups too.
        {"DOM\\bob,alice,@DOM\\admins", true, "alice"},
        {"alice,@staff", false, "(failed 0x4000)"},
        {"alice,DOM\\@x", false, "alice"},
        {tooLong.c_str(), true, "(failed 0x0100)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.list);
        EXPECT_EQ(Normalise(c.list, c.withGroups ? groups_ : nullptr), c.want);
    }
}

TEST_F(ValidUserList, ArrayFormUsesTheLiveUserDatabase)
{
    // The null entry ends the array, as no count is passed.
    const char *names[] = {"Root", "ghost", "ALICE", nullptr};
    ASSERT_EQ(TERVUserGetValidUserList(names, &out_, &cbOut_), 0);
    EXPECT_STREQ(out_, "root,alice");
    const char *groups[] = {"alice", "@staff", nullptr};
    // A group entry fails here with the same 0x4000 as a list given no group database.
    EXPECT_EQ(TERVUserGetValidUserList(groups, &out_, &cbOut_), -1);
    EXPECT_EQ(TLIBCErrGet(), 0x4000);
}

}  // namespace
