// The string list: its block layout through growth, insert, set, sort modes, searches, join and splitters.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "szlist_items.h"
#include "tlibc.h"
#include "txm_test.h"

namespace {

// The layout every operation must keep: the slots end where the free bytes
// begin, the string area runs to the block's end, the last byte is 0.
void ExpectLayout(const TLIB_SZLIST *list)
{
    // The header takes 24 bytes and each slot 4, and what lies between the slots and the lowest
    // text is free. An empty 512-byte block has its string top at 512, which leaves 488.
    EXPECT_EQ(list->cbFree, static_cast<int>(list->ofsStrTop) - 24 - 4 * list->nItem);
    EXPECT_LE(list->ofsStrTop, static_cast<uint32_t>(list->cbSize));
    // Empty slots share the offset of the block's last byte, so reading one gives "". Texts are
    // placed from the end downwards, so the first text's own terminator falls on that same byte.
    EXPECT_EQ(list->ofsEmpty, static_cast<uint32_t>(list->cbSize - 1));
    EXPECT_EQ(reinterpret_cast<const char *>(list)[list->cbSize - 1], '\0');
    for (int i = 0; i < list->nItem; ++i) {
        // The test for the shared offset is needed on its own: while no text has been placed, the
        // string top equals the block size and the last byte lies below it.
        EXPECT_TRUE(list->ofsItem[i] == list->ofsEmpty || list->ofsItem[i] >= list->ofsStrTop) << i;
    }
}

// Holds one list per test. Calls that can grow it get the address of `list_`, so that the member
// follows the block when it moves and the teardown frees the current one.
class SzList : public testing::Test {
protected:
    TLIB_SZLIST *list_ = nullptr;
    void SetUp() override
    {
        list_ = TLIBCSzListAlloc(0);
        ASSERT_NE(list_, nullptr);
    }
    void TearDown() override { TLIBCSzListFree(list_); }
    void PushAll(const Items &items)
    {
        // A failed assertion leaves only this helper, not the test that called it.
        for (const auto &s : items) ASSERT_GE(TLIBCSzListPush(&list_, s.c_str()), 0);
    }
    // Fills the block so that the next text of `len` bytes makes it grow.
    void FillUntilFull(size_t len)
    {
        // A text costs its length, a terminator and a 4-byte slot, so the loop stops once fewer
        // than length + 5 bytes are free. For 20 characters that means at most 24 bytes remain.
        std::string filler(len, 'f');
        while (list_->cbFree >= static_cast<int>(len + 5)) ASSERT_GE(TLIBCSzListPush(&list_, filler.c_str()), 0);
    }
};

TEST(SzListAlloc, BlockOfAtLeast512Bytes)
{
    struct Case {
        int size;
        int cbSize;
    };
    // Requests below 512, zero and negative ones included, are raised to 512, and larger ones are
    // taken as they are.
    const Case cases[] = {{100, 512}, {0, 512}, {-7, 512}, {512, 512}, {4096, 4096}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        TLIB_SZLIST *list = TLIBCSzListAlloc(c.size);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->cbSize, c.cbSize);
        EXPECT_EQ(list->cbFree, c.cbSize - 24);
        EXPECT_EQ(list->nItem, 0);
        EXPECT_EQ(list->sortMode, 0);
        EXPECT_EQ(list->ofsStrTop, static_cast<uint32_t>(c.cbSize));
        ExpectLayout(list);
        TLIBCSzListFree(list);
    }
    TLIBCSzListFree(nullptr);
}

TEST_F(SzList, PushDoublesTheBlockWhenFull)
{
    // Each 19-character text costs its slot and 20 bytes: 20 fit in 488.
    std::vector<int> sizes;
    Items pushed;
    for (int i = 0; i < 60; ++i) {
        char text[32];
        snprintf(text, sizeof text, "item-%02d-abcdefghijk", i);
        ASSERT_EQ(TLIBCSzListPush(&list_, text), i);
        pushed.emplace_back(text);
        // Records a size only when it differs from the last, so the vector ends up as the sequence
        // of growth steps.
        if (sizes.empty() || sizes.back() != list_->cbSize) sizes.push_back(list_->cbSize);
        ExpectLayout(list_);
        if (i == 19) {
            EXPECT_EQ(list_->cbFree, 8);
        }
        if (i == 20) {
            // The 21st text needs 24 bytes but only 8 are free. The doubled block holds all 21
            // texts and has 496 bytes left.
            EXPECT_EQ(list_->cbFree, 1024 - 24 - 21 * 24);
        }
    }
    // A 1024-byte block has room for 41 of these texts, so the second doubling comes with the
    // 42nd, and 2048 bytes then last for all 60.
    EXPECT_EQ(sizes, (std::vector<int>{512, 1024, 2048}));
    EXPECT_EQ(ItemsOf(list_), pushed);
}

TEST_F(SzList, GrowthRepacksOnlyLiveTexts)
{
    PushAll({"keep-1", "dropped-text", "keep-2"});
    const char *removed = TLIBCSzListRemove(list_, 1);
    EXPECT_STREQ(removed, "dropped-text");  // still in the block
    // Removal gives back the 4-byte slot but not the 13 bytes of text, so 453 bytes are free
    // rather than 466.
    EXPECT_EQ(list_->cbFree, 488 - 2 * 4 - 7 - 13 - 7);

    // Kept in a separate variable until it is known to be non-null, so that a failed growth would
    // not lose the old list before the teardown frees it.
    TLIB_SZLIST *grown = TLIBCSzListExpand(list_);
    ASSERT_NE(grown, nullptr);
    list_ = grown;
    EXPECT_EQ(list_->cbSize, 1024);
    // The new block holds just the two remaining texts of 7 bytes each. The 13 bytes of the
    // removed one are regained here.
    EXPECT_EQ(list_->cbFree, 1024 - 24 - 2 * 4 - 7 - 7);
    EXPECT_EQ(ItemsOf(list_), (Items{"keep-1", "keep-2"}));
    ExpectLayout(list_);
}

TEST_F(SzList, InsertPastTheEndLeavesEmptySlots)
{
    // Index 5 in an empty list creates slots 0 to 4 as empty ones besides the slot for "x". Six
    // slots and a 2-byte text leave 462 bytes free.
    ASSERT_EQ(TLIBCSzListInsert(&list_, 5, "x"), 5);
    EXPECT_EQ(list_->nItem, 6);
    EXPECT_EQ(list_->cbFree, 488 - 6 * 4 - 2);
    EXPECT_EQ(ItemsOf(list_), (Items{"", "", "", "", "", "x"}));
    EXPECT_EQ(TLIBCSzListFind(list_, ""), -1);  // empty slots never match
    EXPECT_EQ(TLIBCSzListFind(list_, "x"), 5);
    EXPECT_EQ(TLIBCSzListCaseFind(list_, "X"), 5);
    ExpectLayout(list_);

    // Growth keeps empty slots at 4 bytes each.
    list_ = TLIBCSzListExpand(list_);
    ASSERT_NE(list_, nullptr);
    EXPECT_EQ(list_->cbFree, 1024 - 24 - 6 * 4 - 2);
    EXPECT_EQ(ItemsOf(list_), (Items{"", "", "", "", "", "x"}));

    TLIBCSzListCompact(list_);
    EXPECT_EQ(ItemsOf(list_), (Items{"x"}));
    // Compacting removes five slots of 4 bytes, which raises the free space from 974 to 994. The
    // text itself stays where it is.
    EXPECT_EQ(list_->cbFree, 1024 - 24 - 4 - 2);
    ExpectLayout(list_);
}

TEST_F(SzList, InsertUnshiftAndRemoveKeepTheOrder)
{
    PushAll({"b", "d"});
    EXPECT_EQ(TLIBCSzListInsert(&list_, 1, "c"), 1);
    EXPECT_EQ(TLIBCSzListUnshift(&list_, "a"), 0);
    // Index 4 equals the item count at this point, so this insert appends without leaving a gap.
    EXPECT_EQ(TLIBCSzListInsert(&list_, 4, "e"), 4);
    EXPECT_EQ(ItemsOf(list_), (Items{"a", "b", "c", "d", "e"}));

    int freeBefore = list_->cbFree;
    // The returned pointer still leads into the block, where the text bytes stay after their slot
    // is gone.
    EXPECT_STREQ(TLIBCSzListRemove(list_, 2), "c");
    EXPECT_STREQ(TLIBCSzListShift(list_), "a");
    EXPECT_STREQ(TLIBCSzListPop(list_), "e");
    EXPECT_EQ(list_->cbFree, freeBefore + 12);  // only the slots come back
    EXPECT_EQ(ItemsOf(list_), (Items{"b", "d"}));
    ExpectLayout(list_);
}

TEST_F(SzList, BadArgumentsSetTheCodeWithoutALogLine)
{
    PushAll({"a"});
    TLIB_SZLIST *none = nullptr;
    // Each entry calls one function with a single bad argument and yields true if it returned its
    // failure value, -1 or null. The names identify the entry in a failure message.
    const std::vector<std::pair<const char *, std::function<bool()>>> calls = {
        {"insert null address", [&] { return TLIBCSzListInsert(nullptr, 0, "x") == -1; }},
        {"insert null list", [&] { return TLIBCSzListInsert(&none, 0, "x") == -1; }},
        {"insert null text", [&] { return TLIBCSzListInsert(&list_, 0, nullptr) == -1; }},
        {"insert negative", [&] { return TLIBCSzListInsert(&list_, -1, "x") == -1; }},
        {"push null list", [&] { return TLIBCSzListPush(&none, "x") == -1; }},
        {"unshift null text", [&] { return TLIBCSzListUnshift(&list_, nullptr) == -1; }},
        {"get past end", [&] { return TLIBCSzListGet(list_, 1) == nullptr; }},
        {"get negative", [&] { return TLIBCSzListGet(list_, -1) == nullptr; }},
        {"get null", [&] { return TLIBCSzListGet(nullptr, 0) == nullptr; }},
        {"remove past end", [&] { return TLIBCSzListRemove(list_, 1) == nullptr; }},
        {"pop null", [&] { return TLIBCSzListPop(nullptr) == nullptr; }},
        {"shift null", [&] { return TLIBCSzListShift(nullptr) == nullptr; }},
        {"set null address", [&] { return TLIBCSzListSet(nullptr, 0, "x") == -1; }},
        {"set null text", [&] { return TLIBCSzListSet(&list_, 0, nullptr) == -1; }},
        {"set past end", [&] { return TLIBCSzListSet(&list_, 1, "x") == -1; }},
        {"set negative", [&] { return TLIBCSzListSet(&list_, -1, "x") == -1; }},
        {"find null", [&] { return TLIBCSzListFind(list_, nullptr) == -1; }},
        {"case find null", [&] { return TLIBCSzListCaseFind(nullptr, "a") == -1; }},
    };
    txmtest::SyslogClear();
    for (const auto &[what, call] : calls) {
        SCOPED_TRACE(what);
        // Reset before each call, so that a code left by the previous entry cannot satisfy the
        // check.
        TLIBCErrSetCode(0);
        EXPECT_TRUE(call());
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    }
    EXPECT_EQ(ItemsOf(list_), (Items{"a"}));
    EXPECT_TRUE(txmtest::SyslogEntries().empty());

    // Popping or shifting an empty list counts as a bad parameter, just as a null list does.
    TLIBCSzListClear(list_);
    TLIBCErrSetCode(0);
    EXPECT_EQ(TLIBCSzListPop(list_), nullptr);
    EXPECT_EQ(TLIBCSzListShift(list_), nullptr);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

TEST_F(SzList, SizesThatWouldWrapAreRefused)
{
    PushAll({"a"});
    TLIB_SZLIST *before = list_;
    // The smallest of these is 536870908. It needs 536870909 slots, or 2147483636 bytes, and
    // adding the 24-byte header passes the largest int. For INT_MAX even the slot count would
    // overflow.
    for (int index : {INT_MAX, INT_MAX / 4, INT_MAX / 4 - 3}) {
        SCOPED_TRACE(index);
        TLIBCErrSetCode(0);
        EXPECT_EQ(TLIBCSzListInsert(&list_, index, "x"), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
        EXPECT_EQ(list_, before);  // refused before any growth
        EXPECT_EQ(ItemsOf(list_), (Items{"a"}));
        ExpectLayout(list_);
    }
}

// Each call adds the list's own first text while the block has to grow, so
// the text's old home is freed during the call.
TEST_F(SzList, TextFromTheSameListSurvivesGrowth)
{
    // The four ways to store a text. Each takes the address of the list and returns the index
    // where the text ended up, which is 0 for the unshift.
    const std::vector<std::pair<const char *, std::function<int(TLIB_SZLIST **, const char *)>>> ops = {
        {"push", [](TLIB_SZLIST **l, const char *t) { return TLIBCSzListPush(l, t); }},
        {"unshift", [](TLIB_SZLIST **l, const char *t) { return TLIBCSzListUnshift(l, t); }},
        {"insert past end", [](TLIB_SZLIST **l, const char *t) { return TLIBCSzListInsert(l, (*l)->nItem + 3, t); }},
        {"set", [](TLIB_SZLIST **l, const char *t) { return TLIBCSzListSet(l, 1, t); }},
    };
    const std::string source(40, 's');
    for (const auto &[what, op] : ops) {
        SCOPED_TRACE(what);
        // Clearing keeps the grown block, so every round starts with a larger one. The size check
        // below is therefore relative to the size before the call.
        TLIBCSzListClear(list_);
        PushAll({source, "x"});
        // Leaves fewer than 25 free bytes. Even the set, which reuses its slot, needs 41 for the
        // 40-character text, so all four operations must grow the block.
        FillUntilFull(20);
        TLIB_SZLIST *old = list_;
        int size = list_->cbSize;
        int at = op(&list_, TLIBCSzListGet(list_, 0));
        ASSERT_GE(at, 0);
        EXPECT_NE(list_, old);
        EXPECT_EQ(list_->cbSize, 2 * size);
        // Compares the characters, since one side is a std::string. A copy read from the old block
        // after its release could show up here as wrong text.
        EXPECT_EQ(TLIBCSzListGet(list_, at), source);
        ExpectLayout(list_);
    }
}

TEST_F(SzList, SetOverwritesShorterTextsAndPlacesLongerOnes)
{
    PushAll({"alpha", "beta"});
    int freeBefore = list_->cbFree;
    // "ALP" fits in the place of "alpha", so no new text space is used and the unused tail of the
    // old text is not given back.
    ASSERT_EQ(TLIBCSzListSet(&list_, 0, "ALP"), 0);
    EXPECT_EQ(list_->cbFree, freeBefore);
    // Part of its own text: the copy may overlap.
    ASSERT_EQ(TLIBCSzListSet(&list_, 1, TLIBCSzListGet(list_, 1) + 1), 1);
    EXPECT_EQ(list_->cbFree, freeBefore);
    ASSERT_EQ(TLIBCSzListSet(&list_, 1, "much longer"), 1);
    // The longer text takes 12 new bytes with its terminator. Its slot already exists and the old
    // text's bytes are not returned.
    EXPECT_EQ(list_->cbFree, freeBefore - 12);
    EXPECT_EQ(ItemsOf(list_), (Items{"ALP", "much longer"}));
    ExpectLayout(list_);
}

TEST_F(SzList, SetKeepsASortedListSorted)
{
    // `newIndex` is the place where the text lands, which may differ from the index that was set.
    struct Case {
        int mode;
        Items items;
        int index;
        const char *text;
        Items after;
        int newIndex;
    };
    // In a sorted list the old item leaves before the new one finds its place. Setting index 0 of
    // {"b", "d", "f"} to "e" leaves "d" and "f", and "e" goes between them at index 1.
    const Case cases[] = {
        {TLIBC_SZLIST_SORT_BYTE, {"b", "d", "f"}, 0, "e", {"d", "e", "f"}, 1},
        {TLIBC_SZLIST_SORT_BYTE, {"b", "d", "f"}, 2, "a", {"a", "b", "d"}, 0},
        {TLIBC_SZLIST_SORT_CASELESS, {"alpha", "Beta", "gamma"}, 0, "Zeta", {"Beta", "gamma", "Zeta"}, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        TLIBCSzListClear(list_);
        // Clearing keeps the sort mode, so it is reset by hand. Otherwise the pushes would already
        // insert in the order of the previous case.
        list_->sortMode = 0;
        PushAll(c.items);
        TLIBCSzListSort(list_, c.mode);
        EXPECT_EQ(TLIBCSzListSet(&list_, c.index, c.text), c.newIndex);
        EXPECT_EQ(ItemsOf(list_), c.after);
    }
}

TEST_F(SzList, SortModes)
{
    // The fourth item is a capital A with umlaut in UTF-8. In byte order its first byte, 0xC3,
    // puts it after all ASCII letters, while caseless order puts it between "a" and "b".
    const Items items = {"b", "C", "a", "\xC3\x84", "D"};
    struct Case {
        int mode;
        Items sorted;
    };
    const Case cases[] = {
        {TLIBC_SZLIST_SORT_BYTE, {"C", "D", "a", "b", "\xC3\x84"}},
        {TLIBC_SZLIST_SORT_CASELESS, {"a", "\xC3\x84", "b", "C", "D"}},
        {0, items},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        TLIBCSzListClear(list_);
        list_->sortMode = 0;
        // Inserting the first item at index 2 makes slots 0 and 1 empty, which gives the sort
        // something to drop. The remaining items are then pushed from index 1 of the array on.
        ASSERT_EQ(TLIBCSzListInsert(&list_, 2, items[0].c_str()), 2);  // two empty slots first
        for (size_t i = 1; i < items.size(); ++i) PushAll({items[i]});
        TLIBCSzListSort(list_, c.mode);
        EXPECT_EQ(list_->sortMode, c.mode);
        if (c.mode != 0) {
            EXPECT_EQ(ItemsOf(list_), c.sorted);  // empty slots dropped
        }
        ExpectLayout(list_);
    }
}

TEST_F(SzList, SortedListsInsertInOrderAndSearchTheirOwnWay)
{
    // Byte order.
    TLIBCSzListSort(list_, TLIBC_SZLIST_SORT_BYTE);
    // The list was sorted while empty, which sets the mode, so each push now goes to its ordered
    // place. Capitals come first in byte order, hence "B" before both copies of "b".
    PushAll({"m", "b", "x", "B", "b"});
    EXPECT_EQ(TLIBCSzListInsert(&list_, 0, "z"), 5);  // the index is ignored
    EXPECT_EQ(ItemsOf(list_), (Items{"B", "b", "b", "m", "x", "z"}));
    EXPECT_EQ(TLIBCSzListFind(list_, "m"), 3);
    EXPECT_EQ(TLIBCSzListFind(list_, "M"), -1);
    TLIBCErrSetCode(0);
    // A byte-sorted list refuses the caseless search even though "m" is there, and sets an error
    // code. A plain miss and a refusal both return -1.
    EXPECT_EQ(TLIBCSzListCaseFind(list_, "m"), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);

    // Already sorted: the new mode is only recorded.
    TLIBCSzListSort(list_, TLIBC_SZLIST_SORT_CASELESS);
    EXPECT_EQ(list_->sortMode, TLIBC_SZLIST_SORT_CASELESS);
    EXPECT_EQ(ItemsOf(list_), (Items{"B", "b", "b", "m", "x", "z"}));

    // Caseless order.
    TLIBCSzListClear(list_);
    EXPECT_EQ(list_->sortMode, TLIBC_SZLIST_SORT_CASELESS);
    PushAll({"\xC3\xA4pfel", "Zebra", "apfel", "Birne"});
    // The umlaut word comes right after "apfel" and before "Birne", where byte order would have
    // put it last.
    EXPECT_EQ(ItemsOf(list_), (Items{"apfel", "\xC3\xA4pfel", "Birne", "Zebra"}));
    EXPECT_EQ(TLIBCSzListCaseFind(list_, "\xC3\x84PFEL"), 1);
    EXPECT_EQ(TLIBCSzListCaseFind(list_, "BIRNE"), 2);
    EXPECT_EQ(TLIBCSzListCaseFind(list_, "kiwi"), -1);
    TLIBCErrSetCode(0);
    // The exact search is refused on a caseless list in the same way, although "Zebra" is an item.
    EXPECT_EQ(TLIBCSzListFind(list_, "Zebra"), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

TEST_F(SzList, UnsortedFindsTakeTheFirstMatch)
{
    PushAll({"x", "Dup", "dup", "Dup"});
    EXPECT_EQ(TLIBCSzListFind(list_, "Dup"), 1);
    EXPECT_EQ(TLIBCSzListFind(list_, "dup"), 2);
    // "DUP" equals items 1, 2 and 3 when case is ignored, and the lowest index is returned.
    EXPECT_EQ(TLIBCSzListCaseFind(list_, "DUP"), 1);
    EXPECT_EQ(TLIBCSzListFind(list_, "none"), -1);
}

TEST_F(SzList, SearchPosGivesTheIndexOrTheComplementedInsertPosition)
{
    PushAll({"b", "d", "f"});
    struct Case {
        const char *text;
        int pos;
    };
    // A miss returns the bitwise complement of the insert position, which is negative even for
    // position 0. "c" belongs at 1 and gives -2, and "g" belongs at 3 and gives -4.
    const Case cases[] = {{"a", -1}, {"b", 0}, {"c", -2}, {"d", 1}, {"f", 2}, {"g", -4}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // The range is passed with its upper index first. Both values of the last argument give
        // the same positions for these lower-case texts.
        EXPECT_EQ(TLIBCSzListSearchPos(list_, 2, 0, c.text, 0), c.pos);
        EXPECT_EQ(TLIBCSzListSearchPos(list_, 2, 0, c.text, 1), c.pos);
    }
    // An upper index of -1 means an empty range, so even "b" is missing and would go at position
    // 0, whose complement is -1.
    EXPECT_EQ(TLIBCSzListSearchPos(list_, -1, 0, "b", 0), -1);
}

TEST(SzListCmp, ComparatorsSortPlainArrays)
{
    const char *texts[] = {"b", "\xFF", "A", "a"};
    // The comparators receive the addresses of array elements, as qsort passes them, so each
    // argument points to a text pointer. That is also why the direct calls below pass addresses of
    // variables.
    qsort(texts, 4, sizeof texts[0], TLIBCSzListCmp);
    EXPECT_STREQ(texts[0], "A");
    // Bytes compare as unsigned, so 0xFF comes last. As a signed char it would have come before
    // "A".
    EXPECT_STREQ(texts[3], "\xFF");
    // A text that is not UTF-8 counts as less either way round.
    const char *bad = "\xFF";
    const char *good = "a";
    EXPECT_EQ(TLIBCSzListCaseCmp(&bad, &good), -1);
    EXPECT_EQ(TLIBCSzListCaseCmp(&good, &bad), -1);
    const char *upper = "A";
    EXPECT_EQ(TLIBCSzListCaseCmp(&good, &upper), 0);
}

TEST_F(SzList, ClearKeepsTheBlockAndTheMode)
{
    TLIBCSzListSort(list_, TLIBC_SZLIST_SORT_BYTE);
    PushAll({"one", "two"});
    list_ = TLIBCSzListExpand(list_);
    ASSERT_NE(list_, nullptr);
    TLIBCSzListClear(list_);
    EXPECT_EQ(list_->nItem, 0);
    EXPECT_EQ(list_->cbSize, 1024);
    // Clearing makes all space after the 24-byte header free again, but does not shrink the block
    // back to 512.
    EXPECT_EQ(list_->cbFree, 1000);
    EXPECT_EQ(list_->sortMode, TLIBC_SZLIST_SORT_BYTE);
    ExpectLayout(list_);
    TLIBCSzListClear(nullptr);
}

TEST_F(SzList, JoinWritesItemsWithSeparators)
{
    PushAll({"a", "b"});
    int size = 2;
    // The buffer comes from malloc and is passed by address with its size, because two bytes are
    // too few and the join has to replace it with a larger one.
    char *buf = static_cast<char *>(malloc(size));
    // The size counts a separator after every item, the last included, plus the terminator: (1 +
    // 2) + (1 + 2) + 1 = 7. The text written has no trailing separator.
    EXPECT_EQ(TLIBCSzListJoin(list_, ", ", &buf, &size), 7);
    EXPECT_EQ(size, 7);
    EXPECT_STREQ(buf, "a, b");

    // A larger buffer is kept and zeroed first.
    buf = static_cast<char *>(realloc(buf, 32));
    size = 32;
    memset(buf, 'x', 32);
    EXPECT_EQ(TLIBCSzListJoin(list_, "", &buf, &size), 3);
    EXPECT_EQ(size, 32);
    // Compares all 32 bytes, so it also proves that no "x" is left behind the joined text.
    EXPECT_EQ(std::string(buf, 32), "ab" + std::string(30, '\0'));

    TLIBCSzListClear(list_);
    memset(buf, 'x', 32);
    EXPECT_EQ(TLIBCSzListJoin(list_, ",", &buf, &size), 0);
    // An empty list returns 0 without touching the buffer, so the caller finds its old content
    // there and not an empty string.
    EXPECT_EQ(buf[0], 'x');
    free(buf);
}

TEST_F(SzList, JoinParameterErrors)
{
    char *buf = static_cast<char *>(malloc(8));
    char *none = nullptr;
    int size = 8;
    int negative = -1;
    struct Case {
        const TLIB_SZLIST *list;
        const char *sep;
        char **pBuf;
        int *pSize;
    };
    // Each row spoils one argument: the list, the separator, the buffer address, the buffer
    // itself, the size address, or the size value.
    const Case cases[] = {
        {nullptr, ",", &buf, &size}, {list_, nullptr, &buf, &size}, {list_, ",", nullptr, &size},
        {list_, ",", &none, &size},  {list_, ",", &buf, nullptr},   {list_, ",", &buf, &negative},
    };
    for (const auto &c : cases) {
        txmtest::SyslogClear();
        TLIBCErrSetCode(0);
        EXPECT_EQ(TLIBCSzListJoin(c.list, c.sep, c.pBuf, c.pSize), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
        // Unlike the calls that only set a code, the join also writes a log line for a bad
        // parameter. The log is cleared in each round so that the line must come from this call.
        EXPECT_TRUE(txmtest::SyslogContains("szlist.cpp:"));
        EXPECT_TRUE(txmtest::SyslogContains("Parameter error"));
    }
    free(buf);
}

TEST_F(SzList, SplittersPushEveryPiece)
{
    using Split = int (*)(const char *, const char *, TLIB_SZLIST **);
    struct Case {
        const char *what;
        Split split;
        const char *text;
        const char *seps;
        Items items;
    };
    // The first splitter yields one piece more than there are separators, so "a,,b" gives three
    // and an empty text gives one empty piece. The second treats a run of separators as one and
    // yields no empty pieces.
    const Case cases[] = {
        {"sep", TLIBCStrSep, "a,,b", ",", {"a", "", "b"}},
        {"tok", TLIBCStrTok, "a,,b", ",", {"a", "b"}},
        {"sep", TLIBCStrSep, "", ",", {""}},
        {"tok", TLIBCStrTok, "", ",", {}},
        {"sep", TLIBCStrSep, "x;y,z", ";,", {"x", "y", "z"}},
        {"tok", TLIBCStrTok, " a  b ", " ", {"a", "b"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.what) + " [" + c.text + "]");
        TLIBCSzListClear(list_);
        PushAll({"before"});
        // The return value counts the new pieces only, not the item that was already in the list.
        EXPECT_EQ(c.split(c.text, c.seps, &list_), static_cast<int>(c.items.size()));
        Items want = {"before"};
        want.insert(want.end(), c.items.begin(), c.items.end());
        EXPECT_EQ(ItemsOf(list_), want);
    }

    TLIB_SZLIST *none = nullptr;
    for (Split split : {TLIBCStrSep, TLIBCStrTok}) {
        TLIBCErrSetCode(0);
        EXPECT_EQ(split(nullptr, ",", &list_), -1);
        EXPECT_EQ(split("a", nullptr, &list_), -1);
        EXPECT_EQ(split("a", ",", nullptr), -1);
        EXPECT_EQ(split("a", ",", &none), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    }
}

TEST_F(SzList, SepPairSplitsAtTheFirstEqualsSign)
{
    struct Case {
        const char *line;
        int ret;
        Items items;
    };
    // Blanks and quotes around both parts are stripped, and only the first equals sign splits, so
    // "k=a=b" keeps "a=b" as its value. An empty value is accepted, but an empty key is an error.
    const Case cases[] = {
        {" key = \"value\" ", 0, {"key", "value"}},
        {"k=", 0, {"k", ""}},
        {"k=a=b", 0, {"k", "a=b"}},
        {"\"q\"=\t1\n", 0, {"q", "1"}},
        {"novalue", -1, {}},
        {" = v", -1, {}},
        {"", -1, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        TLIBCSzListClear(list_);
        TLIBCErrSetCode(0);
        EXPECT_EQ(TLIBCStrSepPair(c.line, &list_), c.ret);
        // On failure the list must still be empty, so no key is left behind without its value.
        EXPECT_EQ(ItemsOf(list_), c.items);
        EXPECT_EQ(TLIBCErrGet(), c.ret == 0 ? 0 : TLIBC_ERR_BAD_PARAMETER);
    }
    TLIBCErrSetCode(0);
    EXPECT_EQ(TLIBCStrSepPair(nullptr, &list_), -1);
    EXPECT_EQ(TLIBCStrSepPair("a=b", nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

}  // namespace
