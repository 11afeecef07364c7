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

// What a free function taking an address saw, call by call.
struct Freed {
    int calls = 0;
    int value = -1;
};
Freed gFreed;

struct Record {
    int fd;
    char *name;
};

void RecordFree(Record *r)
{
    ++gFreed.calls;
    gFreed.value = r->fd;
    free(r->name);
    r->name = nullptr;
}

void ListFree(char **pp)
{
    ++gFreed.calls;
    gFreed.value = *pp != nullptr ? 1 : 0;
    free(*pp);
    *pp = nullptr;
}

TEST(Owner, HeldFreesThroughTheAddressOnceEvenWhenEmpty)
{
    struct Case {
        const char *name;
        void (*scope)();
        int value;
    };
    const Case cases[] = {
        {"record filled in place",
         [] {
             tlibc::Held<Record, RecordFree> rec(Record{7, nullptr});
             rec.v.name = strdup("md2");
         },
         7},
        {"empty record", [] { tlibc::Held<Record, RecordFree> rec(Record{-1, nullptr}); }, -1},
        {"list through T**", [] { tlibc::Held<char *, ListFree> list; ASSERT_EQ(Append(&list.v, "ab"), 0); }, 1},
        {"empty list", [] { tlibc::Held<char *, ListFree> list; }, 0},
    };
    for (const auto &c : cases) {
        gFreed = {};
        c.scope();
        EXPECT_EQ(gFreed.calls, 1) << c.name;
        EXPECT_EQ(gFreed.value, c.value) << c.name;
    }
}

}  // namespace
