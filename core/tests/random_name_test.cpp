// Names made beside fixed ones, and the test by which their makers find
// them again (a left build folder is removed on it).
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tlibc_random_name.h"

namespace {

TEST(RandomName, MadeNamesAreTheirPrefixsAndDiffer)
{
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string name = tlibc::RandomName("/tmp/.db.user.3827");
        ASSERT_TRUE(tlibc::IsRandomName(name, "/tmp/.db.user.3827")) << name;
        ASSERT_FALSE(tlibc::IsRandomName(name, "/tmp/.db.user")) << name;
        seen.insert(name);
        const std::string under = tlibc::RandomName("share", '_');
        ASSERT_TRUE(tlibc::IsRandomName(under, "share", '_')) << under;
        ASSERT_FALSE(tlibc::IsRandomName(under, "share")) << under;
    }
    EXPECT_GT(seen.size(), 190u);
}

TEST(RandomName, OnlyTheExactShapeIsRecognised)
{
    struct Case {
        const char *name;
        bool is;
    };
    const Case cases[] = {
        {"box.Ab3xY9", true},
        {"box.000000", true},
        {"box", false},             // the plain name
        {"box.", false},            // no characters
        {"box.Ab3xY", false},       // one short
        {"box.Ab3xY9z", false},     // one long
        {"box.Ab3x-9", false},      // not a letter or digit
        {"box.Ab3x/9", false},      // a path below it
        {"box_Ab3xY9", false},      // another separator
        {"boxy.Ab3xY9", false},     // another prefix
        {"bo.Ab3xY9x", false},      // a shorter prefix
        {"xbox.Ab3xY9", false},
    };
    for (const Case &c : cases) EXPECT_EQ(tlibc::IsRandomName(c.name, "box"), c.is) << c.name;
}

}  // namespace
