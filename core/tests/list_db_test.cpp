// A string list's stored form: its byte layout, forms written elsewhere, and inconsistent forms refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "szlist_items.h"
#include "tlibc.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Reads four bytes, low byte first, whatever the byte order of the machine. Each byte is widened
// to uint32_t first, since an int shifted by 24 could run into its sign bit. The caller keeps at +
// 3 inside the vector.
uint32_t Word(const Bytes &b, size_t at)
{
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}

// The inverse of Word: 512, which is 0x200, is stored as 00 02 00 00.
void SetWord(Bytes &b, size_t at, uint32_t v)
{
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<unsigned char>(v >> (8 * k));
}

// Copies the packed block into a vector and frees it, so a test has nothing to release. A null
// result is recorded as a failure and gives an empty vector.
Bytes Pack(const TLIB_SZLIST *list)
{
    void *p = TLIBCListDBPack(list, list->cbSize);
    EXPECT_NE(p, nullptr);
    if (p == nullptr) return {};
    Bytes b(static_cast<unsigned char *>(p), static_cast<unsigned char *>(p) + list->cbSize);
    free(p);
    return b;
}

// A stored form of a 512-byte list holding "ab" and "c", written out by hand.
Bytes HandMadeForm()
{
    Bytes b(512, 0);
    SetWord(b, 0, 512);
    SetWord(b, 4, 2);
    // The free bytes lie between the item offsets and the strings: 507 less the 24-byte header and
    // two 4-byte offsets is 475.
    SetWord(b, 8, 507 - 24 - 8);
    SetWord(b, 12, TLIBC_SZLIST_SORT_BYTE);
    SetWord(b, 16, 507);
    SetWord(b, 20, 511);
    // Strings fill the block from its end downwards. "ab" went in first and starts at 509, with
    // its closing zero on byte 511, the one the word at 20 points to; "c" lies below it at 507.
    SetWord(b, 24, 509);
    SetWord(b, 28, 507);
    memcpy(&b[507], "c\0ab\0", 5);
    return b;
}

TEST(ListDB, FormIsTheBlockInLittleEndianWords)
{
    TLIB_SZLIST *list = TLIBCSzListAlloc(0);
    TLIBCSzListPush(&list, "ab");
    TLIBCSzListPush(&list, "c");
    TLIBCSzListSort(list, TLIBC_SZLIST_SORT_BYTE);
    // Compares all 512 bytes, so the free space must be stored as zeros too.
    EXPECT_EQ(Pack(list), HandMadeForm());
    TLIBCSzListFree(list);
}

TEST(ListDB, AFormWrittenElsewhereReadsBack)
{
    Bytes form = HandMadeForm();
    TLIB_SZLIST *list = TLIBCListDBUnpack(form.data(), static_cast<int>(form.size()));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(ItemsOf(list), (Items{"ab", "c"}));
    EXPECT_EQ(list->sortMode, TLIBC_SZLIST_SORT_BYTE);
    EXPECT_EQ(list->cbFree, 475);
    // Landing at index 1, between the two, shows that the restored sort mode still steers a push.
    EXPECT_EQ(TLIBCSzListPush(&list, "b"), 1);
    EXPECT_EQ(ItemsOf(list), (Items{"ab", "b", "c"}));
    TLIBCSzListFree(list);
}

TEST(ListDB, RoundTripAtAnotherAddress)
{
    TLIB_SZLIST *list = TLIBCSzListAlloc(0);
    for (int i = 0; i < 40; ++i) TLIBCSzListPush(&list, ("name-" + std::to_string(i)).c_str());
    TLIBCSzListRemove(list, 3);                    // its text stays in the block
    TLIBCSzListInsert(&list, list->nItem + 2, "last");  // two empty slots
    const Items items = ItemsOf(list);
    const int cbSize = list->cbSize;
    const int cbFree = list->cbFree;
    Bytes form = Pack(list);
    // Fatal, because the Word calls below index the bytes unchecked.
    ASSERT_EQ(static_cast<int>(form.size()), cbSize);
    EXPECT_EQ(Word(form, 0), static_cast<uint32_t>(cbSize));
    EXPECT_EQ(Word(form, 20), static_cast<uint32_t>(cbSize - 1));
    TLIBCSzListFree(list);

    // Read back from a copy at another place, as a database would hand it.
    Bytes copy(form.size() + 1);
    // The odd offset puts the words at an unaligned address.
    memcpy(copy.data() + 1, form.data(), form.size());
    TLIB_SZLIST *back = TLIBCListDBUnpack(copy.data() + 1, static_cast<int>(form.size()));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(ItemsOf(back), items);
    EXPECT_EQ(back->cbSize, cbSize);
    EXPECT_EQ(back->cbFree, cbFree);
    EXPECT_EQ(back->sortMode, 0);
    EXPECT_EQ(TLIBCSzListFind(back, ""), -1);  // the empty slots stay empty slots

    // The copy lives on its own: it grows and sorts.
    for (int i = 0; i < 40; ++i) ASSERT_GE(TLIBCSzListPush(&back, "more"), 0);
    TLIBCSzListSort(back, TLIBC_SZLIST_SORT_CASELESS);
    EXPECT_EQ(TLIBCSzListCaseFind(back, "NAME-39"), TLIBCSzListCaseFind(back, "name-39"));
    EXPECT_GE(TLIBCSzListCaseFind(back, "LAST"), 0);
    TLIBCSzListFree(back);
}

// Every case spoils a fresh valid form in one place, so one rule is tested at a time. An item
// count of 200, for example, needs 24 + 800 bytes, past the string area at 507; offset 100 falls
// in the free bytes 32 to 506.
TEST(ListDB, UnpackRefusesInconsistentForms)
{
    struct Case {
        const char *what;
        void (*spoil)(Bytes &);
    };
    const Case cases[] = {
        {"size word larger than the value", [](Bytes &b) { SetWord(b, 0, 513); }},
        {"size word below the header", [](Bytes &b) { SetWord(b, 0, 20); }},
        {"item count past the string area", [](Bytes &b) { SetWord(b, 4, 200); }},
        {"negative item count", [](Bytes &b) { SetWord(b, 4, 0xFFFFFFFF); }},
        {"free bytes do not add up", [](Bytes &b) { SetWord(b, 8, 480); }},
        {"string area past the end", [](Bytes &b) { SetWord(b, 16, 600); }},
        {"empty byte not the last", [](Bytes &b) { SetWord(b, 20, 510); }},
        {"last byte not zero", [](Bytes &b) { b[511] = 'x'; }},
        {"item outside the block", [](Bytes &b) { SetWord(b, 24, 4096); }},
        {"item in the free space", [](Bytes &b) { SetWord(b, 28, 100); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes form = HandMadeForm();
        c.spoil(form);
        // Cleared each round, or the code left by the case before would satisfy the check.
        TLIBCErrSetCode(0);
        EXPECT_EQ(TLIBCListDBUnpack(form.data(), static_cast<int>(form.size())), nullptr);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_FORMAT);
    }
    Bytes form = HandMadeForm();
    TLIBCErrSetCode(0);
    // 16 bytes cannot hold the 24-byte header, so the length has to be checked before the words at
    // 16 and 20 are read.
    EXPECT_EQ(TLIBCListDBUnpack(form.data(), 16), nullptr);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_FORMAT);
}

TEST(ListDB, ArgumentErrors)
{
    TLIB_SZLIST *list = TLIBCSzListAlloc(0);
    Bytes form = HandMadeForm();
    TLIBCErrSetCode(0);
    EXPECT_EQ(TLIBCListDBPack(nullptr, 512), nullptr);
    EXPECT_EQ(TLIBCListDBPack(list, 0), nullptr);
    EXPECT_EQ(TLIBCListDBPack(list, 511), nullptr);  // would cut the block short
    EXPECT_EQ(TLIBCListDBUnpack(nullptr, 512), nullptr);
    EXPECT_EQ(TLIBCListDBUnpack(form.data(), 0), nullptr);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    TLIBCSzListFree(list);
}

}  // namespace
