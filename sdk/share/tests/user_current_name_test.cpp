// The acting user's name: from the environment, else the effective account, cut to its buffer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "terv_share.h"
#include "txm_test.h"

namespace {

TEST(UserCurrentName, ComesFromUsernameElseTheEffectiveAccount)
{
    struct Case {
        const char *username;  // null: unset
        uid_t euid;
        std::string want;
    };
    const Case cases[] = {
        {"alice", 0, "alice"},
        {"root", 1, "SYSTEM"},
        {nullptr, 0, "SYSTEM"},
        {"", 0, "SYSTEM"},         // an empty variable names nobody
        {nullptr, 1, "daemon"},
        {nullptr, 4242, ""},       // no account for the uid
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.username ? c.username : "(unset)") << " euid " << c.euid);
        if (c.username) {
            setenv("USERNAME", c.username, 1);
        } else {
            unsetenv("USERNAME");
        }
        txmtest::EffectiveUser user(c.euid);
        ASSERT_TRUE(user.ok());
        const char *name = TERVUserCurrentNameGet();
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(name, c.want);
    }
}

TEST(UserCurrentName, LongNameIsCutToTheBuffer)
{
    setenv("USERNAME", std::string(400, 'u').c_str(), 1);
    EXPECT_EQ(std::string(TERVUserCurrentNameGet()), std::string(255, 'u'));
}

}  // namespace
