// The string table: bucket and pool growth, probe chains through removals, key lists, failed growth.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "szlist_items.h"
#include "tlibc.h"
#include "txm_test.h"

namespace {

struct Hash : tlibc::SzHash {
    using tlibc::SzHash::Slot;
    int Set(const std::string &key, const std::string &value)
    {
        return TLIBCSzHashSetValue(&p, key.c_str(), value.c_str());
    }
    std::string Get(const std::string &key) const
    {
        const char *v = TLIBCSzHashGetValue(p, key.c_str());
        return v ? v : "<absent>";
    }
    int PoolUsed() const
    {
        return static_cast<int>(p->pszPoolNext - reinterpret_cast<const char *>(p->buckets + p->nBucket));
    }
};

std::string Key(int i)
{
    return "key" + std::to_string(i);
}
std::string Value(int i)
{
    return "value of " + std::to_string(i);
}

TEST(SzHash, KeyIndexSumsLittleEndianWords)
{
    struct Case {
        const char *key;
        int buckets;
        int index;
    };
    const Case cases[] = {
        {"", 31, 0},
        {"a", 31, 4},
        {"ab", 31, 13},
        {"ba", 31, 6},
        {"abcde", 31, 21},     // the last word is padded with zeros
        {"abcdefgh", 31, 10},
        {"efghabcd", 31, 10},  // whole words commute
        {"\xff", 31, 7},       // bytes are unsigned
        {"\xff\xff\xff\xff\xff\xff\xff\xff", 31, 2},  // the sum wraps at 32 bits
        {"a", 119, 97},
        {"a", 0, -1},
        {nullptr, 31, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key ? c.key : "(null)");
        EXPECT_EQ(TLIBCSzHashKeyIndex(c.key, c.buckets), c.index);
    }
}

TEST(SzHash, AllocMakes31BucketsAndAtLeast512PoolBytes)
{
    for (auto [asked, pool] : {std::pair{0, 512}, {100, 512}, {1024, 1024}}) {
        Hash h(TLIBCSzHashAlloc(asked));
        ASSERT_NE(h.p, nullptr);
        EXPECT_EQ(h.p->nBucket, 31);
        EXPECT_EQ(h.p->cbPool, pool);
        EXPECT_EQ(h.p->cbPoolFree, pool);
        EXPECT_EQ(h.p->nItem, 0);
        EXPECT_EQ(h.PoolUsed(), 0);
    }
}

TEST(SzHash, BucketsGrowWhenLessThanAQuarterIsFree)
{
    struct Case {
        int inserts;
        int buckets;
    };
    const Case cases[] = {{1, 31}, {24, 31}, {25, 119}, {90, 119}, {91, 471}};
    Hash h(TLIBCSzHashAlloc(0));
    int done = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.inserts);
        for (; done < c.inserts; ++done) {
            int idx = h.Set(Key(done), Value(done));
            ASSERT_GE(idx, 0);
            EXPECT_STREQ(h.p->buckets[idx].key, Key(done).c_str());
        }
        EXPECT_EQ(h.p->nBucket, c.buckets);
        EXPECT_EQ(h.p->nItem, c.inserts);
        for (int i = 0; i < c.inserts; ++i) EXPECT_EQ(h.Get(Key(i)), Value(i));
    }

    // Exactly a quarter free is not below a quarter.
    Hash eight(TLIBCSzHashCreate(8, 512));
    for (int i = 0; i < 7; ++i) ASSERT_GE(eight.Set(Key(i), Value(i)), 0);
    EXPECT_EQ(eight.p->nBucket, 8);
    ASSERT_GE(eight.Set(Key(7), Value(7)), 0);
    EXPECT_EQ(eight.p->nBucket, 27);
}

TEST(SzHash, PoolGrowsWhenTheTextDoesNotFit)
{
    struct Step {
        int valueLen;   // of the value given to key "k"
        int cbPool;
        int cbPoolFree;
    };
    // A 64-byte pool; growth gives need + pool + free buckets x pool / items.
    const Step steps[] = {
        {4, 64, 57},     // "k" and its value: 7 bytes
        {2, 64, 57},     // shorter: copied over the old text
        {10, 64, 46},
        {44, 64, 1},     // needs 45 of 46: still fits
        {45, 2030, 1937},  // needs 46 of 1: 46 + 64 + 30 x 64
    };
    Hash h(TLIBCSzHashCreate(31, 64));
    ASSERT_NE(h.p, nullptr);
    for (const auto &s : steps) {
        SCOPED_TRACE(s.valueLen);
        std::string value(static_cast<size_t>(s.valueLen), 'v');
        int idx = h.Set("k", value);
        ASSERT_GE(idx, 0);
        EXPECT_EQ(h.p->buckets[idx].value, TLIBCSzHashGetValue(h.p, "k"));
        EXPECT_EQ(h.Get("k"), value);
        EXPECT_EQ(h.p->cbPool, s.cbPool);
        EXPECT_EQ(h.p->cbPoolFree, s.cbPoolFree);
        EXPECT_EQ(h.PoolUsed(), s.cbPool - s.cbPoolFree);
        EXPECT_EQ(h.p->nItem, 1);
        EXPECT_EQ(h.p->nBucket, 31);
    }
}

TEST(SzHash, GrowthCountsAreTakenBeforeTheStep)
{
    // Empty table: the average is the need itself.
    Hash empty(TLIBCSzHashCreate(31, 8));
    ASSERT_GE(empty.Set("key", "value"), 0);
    EXPECT_EQ(empty.p->cbPool, 10 + 8 + 31 * 10);
    EXPECT_EQ(empty.p->cbPoolFree, 10 + 8 + 31 * 10 - 10);

    // Buckets and pool in one step: the pool uses the 31-bucket counts.
    Hash full(TLIBCSzHashCreate(31, 24 * 4 + 1));
    for (char c = 'a'; c < 'a' + 24; ++c) ASSERT_GE(full.Set(std::string(1, c), "1"), 0);
    ASSERT_EQ(full.p->cbPoolFree, 1);
    ASSERT_GE(full.Set("y", "1"), 0);
    EXPECT_EQ(full.p->nBucket, 119);
    EXPECT_EQ(full.p->cbPool, 4 + 97 + (31 - 24) * (97 / 24));
    EXPECT_EQ(full.p->cbPoolFree, full.p->cbPool - 25 * 4);
    for (char c = 'a'; c <= 'y'; ++c) EXPECT_EQ(full.Get(std::string(1, c)), "1");
}

TEST(SzHash, ProbeChainsSurviveRemovals)
{
    // "a", "#", "B", "Aa" and "\x04" all start at bucket 4 of 31.
    Hash h(TLIBCSzHashAlloc(0));
    EXPECT_EQ(h.Set("a", "1"), 4);
    EXPECT_EQ(h.Set("#", "2"), 5);
    EXPECT_EQ(h.Set("B", "3"), 6);

    EXPECT_STREQ(TLIBCSzHashRemoveKey(h.p, "#"), "2");
    EXPECT_EQ(h.p->nItem, 2);
    EXPECT_EQ(h.Get("#"), "<absent>");
    EXPECT_EQ(h.Get("B"), "3");  // probed past the removed entry
    EXPECT_EQ(TLIBCSzHashRemoveKey(h.p, "#"), nullptr);

    // A key behind a deleted marker is replaced where it is, not added again.
    EXPECT_EQ(h.Set("B", "33"), 6);
    EXPECT_EQ(h.p->nItem, 2);
    EXPECT_EQ(h.Get("B"), "33");

    // A new key takes the first free bucket after its home.
    EXPECT_EQ(h.Set("Aa", "4"), 5);
    // A deleted home bucket is not reused while later ones are free.
    EXPECT_STREQ(TLIBCSzHashRemoveKey(h.p, "a"), "1");
    EXPECT_EQ(h.Set("\x04", "5"), 7);
    EXPECT_EQ(h.Get("\x04"), "5");
    EXPECT_EQ(h.Get("Aa"), "4");
    EXPECT_EQ(h.Get("a"), "<absent>");
    EXPECT_EQ(h.p->nItem, 3);
}

struct List : tlibc::SzList {
    List() : tlibc::SzList(TLIBCSzListAlloc(0)) {}
    std::vector<std::string> Items() const { return ItemsOf(p); }
};

TEST(SzHash, EnumKeyListsLiveKeysInBucketOrder)
{
    Hash h(TLIBCSzHashAlloc(0));
    // Home buckets: "ab" 13, "a" 4, "#" 5 (after "a"), "" 0, "B" 6.
    for (const char *key : {"ab", "a", "#", "", "B"}) ASSERT_GE(h.Set(key, "v"), 0);
    TLIBCSzHashRemoveKey(h.p, "#");

    List list;
    ASSERT_GE(TLIBCSzListPush(&list.p, "kept"), 0);
    EXPECT_EQ(TLIBCSzHashEnumKey(h.p, &list.p), 4);
    EXPECT_EQ(list.Items(), (std::vector<std::string>{"kept", "", "a", "B", "ab"}));
    EXPECT_EQ(TLIBCSzHashEnumKey(h.p, nullptr), 4);  // only counts

    TLIB_SZLIST *none = nullptr;
    EXPECT_EQ(TLIBCSzHashEnumKey(h.p, &none), -1);  // the push fails
    EXPECT_EQ(TLIBCSzHashEnumKey(nullptr, &list.p), -1);

    TLIBCSzHashClear(h.p);
    EXPECT_EQ(TLIBCSzHashEnumKey(h.p, &none), 0);  // nothing to push
    EXPECT_EQ(list.p->nItem, 5);
}

TEST(SzHash, EnumKeyFollowsAListThatMoves)
{
    Hash h(TLIBCSzHashAlloc(0));
    for (int i = 0; i < 200; ++i) ASSERT_GE(h.Set(Key(i), Value(i)), 0);
    List list;
    EXPECT_EQ(TLIBCSzHashEnumKey(h.p, &list.p), 200);
    auto items = list.Items();
    ASSERT_EQ(items.size(), 200u);
    std::sort(items.begin(), items.end());
    std::vector<std::string> keys;
    for (int i = 0; i < 200; ++i) keys.push_back(Key(i));
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(items, keys);
}

TEST(SzHash, EmptyKeyIsAnOrdinaryKey)
{
    Hash h(TLIBCSzHashAlloc(0));
    EXPECT_EQ(TLIBCSzHashGetValue(h.p, ""), nullptr);
    EXPECT_EQ(h.Set("", "nothing"), 0);
    EXPECT_EQ(h.Set("", ""), 0);
    EXPECT_EQ(h.Get(""), "");
    EXPECT_STREQ(TLIBCSzHashRemoveKey(h.p, ""), "");
    EXPECT_EQ(h.p->nItem, 0);
}

TEST(SzHash, ClearKeepsTheBlockAndEmptiesThePool)
{
    Hash h(TLIBCSzHashAlloc(0));
    for (int i = 0; i < 30; ++i) ASSERT_GE(h.Set(Key(i), Value(i)), 0);
    TLIB_SZHASH *before = h.p;
    int buckets = h.p->nBucket;
    TLIBCSzHashClear(h.p);
    EXPECT_EQ(h.p, before);
    EXPECT_EQ(h.p->nBucket, buckets);
    EXPECT_EQ(h.p->nItem, 0);
    EXPECT_EQ(h.p->cbPoolFree, h.p->cbPool);
    EXPECT_EQ(h.PoolUsed(), 0);
    for (int i = 0; i < h.p->nBucket; ++i) EXPECT_EQ(h.p->buckets[i].key, nullptr);
    for (int i = 0; i < 30; ++i) EXPECT_EQ(h.Get(Key(i)), "<absent>");

    ASSERT_GE(h.Set(Key(3), "again"), 0);
    EXPECT_EQ(h.Get(Key(3)), "again");
    EXPECT_EQ(h.p->nItem, 1);
}

TEST(SzHash, TextsOfTheSameTableSurviveItsGrowth)
{
    Hash h(TLIBCSzHashAlloc(0));
    for (int i = 0; i < 24; ++i) ASSERT_GE(h.Set(Key(i), Value(i)), 0);

    // The 25th entry rebuilds the table while key and value point into it.
    ASSERT_GE(TLIBCSzHashSetValue(&h.p, TLIBCSzHashGetValue(h.p, Key(1).c_str()),
                                  TLIBCSzHashGetValue(h.p, Key(2).c_str())), 0);
    ASSERT_EQ(h.p->nBucket, 119);
    EXPECT_EQ(h.Get(Value(1)), Value(2));

    // A replacement that outgrows the pool, with a value from the table.
    std::string big(static_cast<size_t>(h.p->cbPoolFree - 2), 'x');
    ASSERT_GE(h.Set(Key(3), big), 0);
    int pool = h.p->cbPool;
    ASSERT_GE(TLIBCSzHashSetValue(&h.p, Key(4).c_str(), TLIBCSzHashGetValue(h.p, Key(3).c_str())), 0);
    EXPECT_GT(h.p->cbPool, pool);
    EXPECT_EQ(h.Get(Key(4)), big);

    // A shorter value that overlaps the old text.
    ASSERT_GE(TLIBCSzHashSetValue(&h.p, Key(5).c_str(), TLIBCSzHashGetValue(h.p, Key(5).c_str()) + 3), 0);
    EXPECT_EQ(h.Get(Key(5)), Value(5).substr(3));
}

TEST(SzHash, NullArgumentsFailWithoutAnErrorCode)
{
    Hash h(TLIBCSzHashAlloc(0));
    TLIB_SZHASH *none = nullptr;
    TLIBCErrSetCode(0x1234);
    EXPECT_EQ(TLIBCSzHashGetValue(nullptr, "k"), nullptr);
    EXPECT_EQ(TLIBCSzHashGetValue(h.p, nullptr), nullptr);
    EXPECT_EQ(TLIBCSzHashGetValue(h.p, "absent"), nullptr);
    EXPECT_EQ(TLIBCSzHashSetValue(nullptr, "k", "v"), -1);
    EXPECT_EQ(TLIBCSzHashSetValue(&none, "k", "v"), -1);
    EXPECT_EQ(TLIBCSzHashSetValue(&h.p, nullptr, "v"), -1);
    EXPECT_EQ(TLIBCSzHashSetValue(&h.p, "k", nullptr), -1);
    EXPECT_EQ(TLIBCSzHashRemoveKey(nullptr, "k"), nullptr);
    EXPECT_EQ(TLIBCSzHashRemoveKey(h.p, nullptr), nullptr);
    EXPECT_EQ(TLIBCSzHashRemoveKey(h.p, "absent"), nullptr);
    TLIBCSzHashClear(nullptr);
    TLIBCSzHashFree(nullptr);
    EXPECT_EQ(TLIBCErrGet(), 0x1234);
    EXPECT_EQ(h.p->nItem, 0);
}

TEST(SzHash, ExpandGrowsOnlyWhenNeeded)
{
    Hash h(TLIBCSzHashAlloc(0));
    ASSERT_GE(h.Set("k", "v"), 0);
    TLIB_SZHASH *before = h.p;
    EXPECT_EQ(TLIBCSzHashExpand(h.p, h.p->cbPoolFree - 1), before);

    h.p = TLIBCSzHashExpand(h.p, h.p->cbPoolFree);
    ASSERT_NE(h.p, nullptr);
    EXPECT_EQ(h.p->cbPool, 508 + 512 + 30 * 512);
    EXPECT_EQ(h.Get("k"), "v");
}

TEST(SzHash, FailedGrowthLeavesTheTableAsItWas)
{
    // One entry in a large pool: the grown pool would not fit an int.
    Hash h(TLIBCSzHashCreate(31, 80 * 1000 * 1000));
    ASSERT_NE(h.p, nullptr);
    ASSERT_GE(h.Set("k", "v"), 0);
    int free = h.p->cbPoolFree;
    TLIBCErrSetCode(0);
    EXPECT_EQ(TLIBCSzHashExpand(h.p, free), nullptr);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_OUT_OF_MEMORY);
    EXPECT_EQ(h.p->cbPoolFree, free);
    EXPECT_EQ(h.Get("k"), "v");
}

}  // namespace
