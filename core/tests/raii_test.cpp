// Tests of the owner template: freeing through the record's own function, and handing a pointer to a T** call.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "tlibc_raii.h"

namespace {

// A call that grows what it is handed, as the library's lists do: it reads
// the old block through the pointer and may put a new one there.
int Append(char **pp, const char *text)
{
    const size_t had = *pp != nullptr ? strlen(*pp) : 0;
    char *grown = static_cast<char *>(realloc(*pp, had + strlen(text) + 1));
    if (grown == nullptr) return -1;
    strcpy(grown + had, text);
    *pp = grown;
    return 0;
}

TEST(Owner, OutHandsTheHeldPointerInAndTakesTheResultBack)
{
    tlibc::HeapPtr<char> text;
    ASSERT_EQ(Append(tlibc::Out(text), "ab"), 0);
    ASSERT_NE(text, nullptr);
    ASSERT_EQ(Append(tlibc::Out(text), "cd"), 0);
    EXPECT_STREQ(text.get(), "abcd");

    tlibc::Owner<char, free> none;
    const int rc = [](char **pp) { return *pp == nullptr ? 0 : -1; }(tlibc::Out(none));
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(none, nullptr);
}

}  // namespace
