// Intersection and union of string lists in every pair of sort modes, in place or into a new list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "szlist_items.h"
#include "tlibc.h"

namespace {

// Builds a list in the given mode; "" stands for an empty slot.
TLIB_SZLIST *MakeList(const Items &items, int mode)
{
    // The items go in while the list is still unsorted, so they keep their given order until the
    // sort at the end. That sort also drops the empty slots in both sorted modes, so only an
    // unsorted list still has them when it is returned.
    TLIB_SZLIST *list = TLIBCSzListAlloc(0);
    for (const auto &s : items) {
        if (s.empty()) {
            // Inserting one place past the end makes two slots, an empty one and the "-". With one
            // item present, the "-" lands at index 2, and the pop takes it away again, so two
            // slots remain and index 1 is the empty one.
            TLIBCSzListInsert(&list, list->nItem + 1, "-");
            TLIBCSzListPop(list);  // leaves an empty slot behind
        } else {
            TLIBCSzListPush(&list, s.c_str());
        }
    }
    TLIBCSzListSort(list, mode);
    return list;
}

constexpr int kNone = TLIBC_SZLIST_SORT_NONE;
constexpr int kByte = TLIBC_SZLIST_SORT_BYTE;
constexpr int kCase = TLIBC_SZLIST_SORT_CASELESS;

// One pair of inputs with two expected outcomes, because the in-place call and the new-list call
// can differ in order, in repeated items, in which spelling is kept, and in the sort mode of the
// result.
struct SetCase {
    const char *what;
    Items a;
    int modeA;
    Items b;
    int modeB;
    Items inPlace;
    int inPlaceMode;
    Items fresh;
    int freshMode;
};

// Runs the new-list form first, since the in-place form changes the first list and would spoil the
// input for the other check.
void CheckBoth(const SetCase &c, bool isAnd)
{
    SCOPED_TRACE(c.what);
    TLIB_SZLIST *b = MakeList(c.b, c.modeB);
    const Items bBefore = ItemsOf(b);

    // A new list leaves the first one alone.
    TLIB_SZLIST *a = MakeList(c.a, c.modeA);
    // Taken after the list is built, so it holds the sorted order with empty slots already
    // dropped, not the raw items of the case.
    const Items aBefore = ItemsOf(a);
    // The union takes the address of the first list because adding items may move its block. The
    // intersection takes the list itself.
    TLIB_SZLIST *fresh = isAnd ? TLIBCSzListAnd(a, b, TLIBC_SZLIST_NEW_LIST) : TLIBCSzListOr(&a, b, TLIBC_SZLIST_NEW_LIST);
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, a);
    EXPECT_EQ(ItemsOf(fresh), c.fresh);
    EXPECT_EQ(fresh->sortMode, c.freshMode);
    EXPECT_EQ(ItemsOf(a), aBefore);
    TLIBCSzListFree(fresh);

    TLIB_SZLIST *result = isAnd ? TLIBCSzListAnd(a, b, 0) : TLIBCSzListOr(&a, b, 0);
    ASSERT_NE(result, nullptr);
    // For a union, `a` is read here after the call may have replaced it, so this compares the
    // returned list with the address stored back.
    EXPECT_EQ(result, a);
    EXPECT_EQ(ItemsOf(a), c.inPlace);
    EXPECT_EQ(a->sortMode, c.inPlaceMode);
    EXPECT_EQ(ItemsOf(b), bBefore);
    TLIBCSzListFree(a);
    TLIBCSzListFree(b);
}

TEST(SzListAnd, KeepsTheCommonItems)
{
    // The result follows the order of the first list when that one is unsorted: {"z", "", "a",
    // "m"} with {"a", "z"} gives "z", "a", and the empty slot goes. If only the first list is
    // sorted, the new list is marked unsorted even where its items happen to be in order.
    const SetCase cases[] = {
        {"both byte order", {"a", "b", "c", "d"}, kByte, {"b", "d", "e"}, kByte, {"b", "d"}, kByte, {"b", "d"}, kByte},
        // In place keeps the first list's texts, a new list takes the other's.
        {"both caseless", {"Alpha", "beta", "Gamma"}, kCase, {"ALPHA", "GAMMA"}, kCase,
         {"Alpha", "Gamma"}, kCase, {"ALPHA", "GAMMA"}, kCase},
        {"only the other sorted", {"z", "", "a", "m"}, kNone, {"a", "z"}, kByte, {"z", "a"}, kNone, {"z", "a"}, kNone},
        {"only the other caseless", {"Z", "a", "m"}, kNone, {"A", "z"}, kCase, {"Z", "a"}, kNone, {"Z", "a"}, kNone},
        // Every equal item of the other list goes into a new list.
        {"other unsorted", {"x", "", "y", "x2"}, kNone, {"y", "x", "", "y"}, kNone, {"x", "y"}, kNone,
         {"x", "y", "y"}, kNone},
        {"first sorted, other not", {"a", "b", "c"}, kByte, {"c", "a"}, kNone, {"a", "c"}, kByte, {"a", "c"}, kNone},
        {"nothing in common", {"a"}, kNone, {"b"}, kNone, {}, kNone, {}, kNone},
    };
    for (const auto &c : cases) CheckBoth(c, true);
}

TEST(SzListOr, AddsTheMissingItems)
{
    // Repeated items of an unsorted second list depend on the first. Beside a sorted first list
    // the second "d" is left out of the new list, while beside an unsorted one both copies of "b"
    // go in. With only the second list sorted, the in-place call takes "c" and "a" out of {"c",
    // "a", "x"} and appends the whole second list after "x".
    const SetCase cases[] = {
        {"both byte order", {"a", "c"}, kByte, {"b", "c", "d"}, kByte, {"a", "b", "c", "d"}, kByte,
         {"a", "b", "c", "d"}, kByte},
        {"both caseless", {"alpha", "Gamma"}, kCase, {"ALPHA", "beta"}, kCase, {"alpha", "beta", "Gamma"}, kCase,
         {"alpha", "beta", "Gamma"}, kCase},
        // In place the result is sorted again; a new list stays in push order.
        {"first sorted, other not", {"a", "c"}, kByte, {"d", "a", "", "b", "d"}, kNone, {"a", "b", "c", "d"}, kByte,
         {"a", "c", "d", "b"}, kNone},
        {"first caseless, other not", {"a", "c"}, kCase, {"C", "B"}, kNone, {"a", "B", "c"}, kCase,
         {"a", "c", "B"}, kNone},
        // In place the items added count; a new list only checks the first.
        {"both unsorted", {"c", "", "a"}, kNone, {"b", "a", "b"}, kNone, {"c", "a", "b"}, kNone,
         {"c", "a", "b", "b"}, kNone},
        // The sorted list's copies win and come first.
        {"only the other sorted", {"c", "a", "x"}, kNone, {"a", "b", "c"}, kByte, {"x", "a", "b", "c"}, kNone,
         {"a", "b", "c", "x"}, kNone},
    };
    for (const auto &c : cases) CheckBoth(c, false);
}

TEST(SzListSetOps, InPlaceGrowthIsStoredThroughTheAddress)
{
    // The hundred texts need 1390 bytes with their terminators and 400 bytes of slots, far more
    // than the 488 a fresh block can hold, so the union has to move the first list.
    TLIB_SZLIST *a = MakeList({"seed"}, kNone);
    TLIB_SZLIST *b = MakeList({}, kNone);
    Items want = {"seed"};
    for (int i = 0; i < 100; ++i) {
        std::string s = "other-item-" + std::to_string(i);
        TLIBCSzListPush(&b, s.c_str());
        want.push_back(s);
    }
    TLIB_SZLIST *result = TLIBCSzListOr(&a, b, 0);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result, a);
    EXPECT_GT(a->cbSize, 512);
    EXPECT_EQ(ItemsOf(a), want);
    TLIBCSzListFree(a);
    TLIBCSzListFree(b);
}

TEST(SzListSetOps, RefusesNullListsAndMixedSortedModes)
{
    TLIB_SZLIST *byte = MakeList({"a"}, kByte);
    TLIB_SZLIST *caseless = MakeList({"a"}, kCase);
    TLIB_SZLIST *none = nullptr;
    // The braces around the constant turn it into an int, because all values in the loop's list
    // must have one type.
    for (int flags : {0, int{TLIBC_SZLIST_NEW_LIST}}) {
        TLIBCErrSetCode(0);
        EXPECT_EQ(TLIBCSzListAnd(byte, caseless, flags), nullptr);
        EXPECT_EQ(TLIBCSzListAnd(nullptr, byte, flags), nullptr);
        EXPECT_EQ(TLIBCSzListAnd(byte, nullptr, flags), nullptr);
        EXPECT_EQ(TLIBCSzListOr(&byte, caseless, flags), nullptr);
        EXPECT_EQ(TLIBCSzListOr(nullptr, byte, flags), nullptr);
        EXPECT_EQ(TLIBCSzListOr(&none, byte, flags), nullptr);
        EXPECT_EQ(TLIBCSzListOr(&byte, nullptr, flags), nullptr);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    }
    // The byte-sorted list was passed by address to several refused calls, so its content is
    // checked for changes.
    EXPECT_EQ(ItemsOf(byte), (Items{"a"}));
    TLIBCSzListFree(byte);
    TLIBCSzListFree(caseless);
}

TEST(SzListSetOps, ACaselessComparisonErrorFailsTheMerge)
{
    // The byte \xFF is not valid UTF-8, so a caseless comparison with it fails instead of giving
    // an order.
    TLIB_SZLIST *a = MakeList({"a", "\xFF"}, kCase);
    TLIB_SZLIST *b = MakeList({"b"}, kCase);
    // Reset after the lists are built, because sorting the first one already compares \xFF and
    // could leave a code behind.
    TLIBCErrSetCode(0);
    EXPECT_EQ(TLIBCSzListAnd(a, b, TLIBC_SZLIST_NEW_LIST), nullptr);
    EXPECT_EQ(TLIBCSzListOr(&a, b, TLIBC_SZLIST_NEW_LIST), nullptr);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_FAILED);
    TLIBCSzListFree(a);
    TLIBCSzListFree(b);
}

}  // namespace
