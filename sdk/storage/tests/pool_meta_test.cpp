// The pool meta area's records: deleted ones, failed writes, lookups both ways, the longest key.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "pool_meta_area.h"
#include "terv_pool_meta.h"
#include "tlibc_err.h"
#include "tlibc_szhash.h"
#include "tlibc_szlist.h"
#include "txm_fault.h"
#include "txm_test.h"

namespace {

const char *const kVG = "/dev/vg1";
const char *const kArea = "/dev/vg1/terv_vg_reserved_area";

using pool_meta_test::AreaBytes;
using pool_meta_test::Field;
using pool_meta_test::Records;

// Each test gets a fresh fixture. The area is an ordinary file under the volume group's folder, so
// a test can place exact bytes, run an operation and compare the whole file.
class PoolMeta : public ::testing::Test {
protected:
    void SetUp() override { txmtest::MakeDirs(kVG); }
    static void Place(const std::string &bytes) { txmtest::WriteFile(kArea, bytes); }
    static std::string Area() { return txmtest::ReadFile(kArea); }
    static uint32_t Count() { return CountOf(Area()); }
    static uint32_t CountOf(const std::string &a)
    {
        // The count is big-endian after 64 bytes of magic and 4 of version: bytes 0, 0, 1, 2 at 68
        // to 71 give 258. The casts to unsigned char keep a byte of 0x80 or more from spreading
        // its sign bit over the others.
        return static_cast<uint32_t>(static_cast<unsigned char>(a[68])) << 24 |
               static_cast<unsigned char>(a[69]) << 16 | static_cast<unsigned char>(a[70]) << 8 |
               static_cast<unsigned char>(a[71]);
    }
    static std::map<std::string, std::string> Enum()
    {
        TLIB_SZHASH *hash = TLIBCSzHashAlloc(1024);
        std::map<std::string, std::string> out;
        EXPECT_EQ(TERVSpacePoolMetaEnum(kVG, &hash), 0);
        TLIB_SZLIST *keys = TLIBCSzListAlloc(512);
        TLIBCSzHashEnumKey(hash, &keys);
        for (int i = 0; i < keys->nItem; ++i) {
            const char *k = TLIBCSzListGet(keys, i);
            out[k] = TLIBCSzHashGetValue(hash, k);
        }
        TLIBCSzListFree(keys);
        TLIBCSzHashFree(hash);
        return out;
    }
    // One operation on a read-write open.
    template <typename Op>
    static int WithOpen(Op op)
    {
        POOL_META meta{};
        POOL_META_OPS ops{};
        EXPECT_EQ(TERVSpacePoolMetaOpen(kVG, O_RDWR, &meta, &ops), 0);
        int rc = op(&meta, ops);
        TERVSpacePoolMetaClose(&meta);
        EXPECT_EQ(meta.fd, -1);
        return rc;
    }
};

TEST_F(PoolMeta, DeletedRecordsAreSkippedReusedAndNeverHideALiveKey)
{
    // The count, 2, covers live records only, while three records stand in the area. A reader that
    // stopped after two records would miss B.
    Place(AreaBytes(2, {{"A", "a"}, {POOL_META_DELETED_KEY, "old"}, {"B", "b"}}));
    EXPECT_EQ(Enum(), (std::map<std::string, std::string>{{"A", "a"}, {"B", "b"}}));
    char value[64] = "untouched";
    POOL_META_QUERY byKey{"B", nullptr};
    ASSERT_EQ(TERVSpacePoolMetaGet(kVG, &byKey, value, sizeof(value)), 0);
    EXPECT_STREQ(value, "b");

    // Deleting A marks its record and keeps its value; D then takes the
    // first deleted record, which is A's.
    EXPECT_EQ(TERVSpacePoolMetaDelete(kVG, "A"), 0);
    EXPECT_EQ(Count(), 1u);
    // Skips the 72-byte header and takes one record, two fields of 1024 bytes. Only the key field
    // changes on a delete.
    EXPECT_EQ(Area().substr(72, 2048), Field(POOL_META_DELETED_KEY) + Field("a"));
    EXPECT_EQ(WithOpen([](POOL_META *m, const POOL_META_OPS &ops) { return ops.pfnAdd(m, "D", "d"); }), 0);
    EXPECT_EQ(Count(), 2u);
    EXPECT_EQ(Area(), AreaBytes(2, {{"D", "d"}, {POOL_META_DELETED_KEY, "old"}, {"B", "b"}}));

    // B stands after a deleted record; adding it again must not give the
    // key a second live record.
    Place(AreaBytes(1, {{POOL_META_DELETED_KEY, "old"}, {"B", "b"}}));
    const std::string before = Area();
    TLIBCErrSetCode(0);
    EXPECT_EQ(WithOpen([](POOL_META *m, const POOL_META_OPS &ops) { return ops.pfnAdd(m, "B", "new"); }), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_KEY_EXISTS);
    EXPECT_EQ(Area(), before);

    // Without a deleted record a new key goes after the last live one.
    Place(AreaBytes(1, {{"A", "a"}}));
    EXPECT_EQ(WithOpen([](POOL_META *m, const POOL_META_OPS &ops) { return ops.pfnAdd(m, "C", "c"); }), 0);
    EXPECT_EQ(Area(), AreaBytes(2, {{"A", "a"}, {"C", "c"}}));
}

TEST_F(PoolMeta, AFailedWriteOrSyncLeavesTheAreaAsItWas)
{
    // The done field is the operation's success value: 1 for a value set or a delete that hit its
    // key, 0 for an add. The before and after fields are complete areas, so a count that does not
    // fit its records fails too.
    struct Op {
        const char *name;
        std::string before;
        int (*run)(POOL_META *, const POOL_META_OPS &);
        int done;
        std::string after;
    };
    const Op ops[] = {
        {"set a value", AreaBytes(2, {{"A", "a"}, {"B", "b"}}),
         [](POOL_META *m, const POOL_META_OPS &o) { return o.pfnValueSet(m, "B", "new"); }, 1,
         AreaBytes(2, {{"A", "a"}, {"B", "new"}})},
        {"add after the last record", AreaBytes(2, {{"A", "a"}, {"B", "b"}}),
         [](POOL_META *m, const POOL_META_OPS &o) { return o.pfnAdd(m, "D", "d"); }, 0,
         AreaBytes(3, {{"A", "a"}, {"B", "b"}, {"D", "d"}})},
        {"add into a deleted record", AreaBytes(2, {{"A", "a"}, {POOL_META_DELETED_KEY, "old"}, {"B", "b"}}),
         [](POOL_META *m, const POOL_META_OPS &o) { return o.pfnAdd(m, "D", "d"); }, 0,
         AreaBytes(3, {{"A", "a"}, {"D", "d"}, {"B", "b"}})},
        {"delete", AreaBytes(2, {{"A", "a"}, {"B", "b"}}),
         [](POOL_META *m, const POOL_META_OPS &o) { return o.pfnDelete(m, "A"); }, 1,
         AreaBytes(1, {{POOL_META_DELETED_KEY, "a"}, {"B", "b"}})},
    };
    for (const Op &op : ops) {
        SCOPED_TRACE(op.name);
        auto made = txmtest::SweepFaults(
            {{"openat", "EMFILE"}, {"read", "EIO"}, {"pread64", "EIO"}, {"pwrite64", "ENOSPC"}, {"fsync", "EIO"}},
            [&] { Place(op.before); },
            [&] {
                POOL_META meta{};
                POOL_META_OPS table{};
                TLIBCErrSetCode(0);
                int rc = TERVSpacePoolMetaOpen(kVG, O_RDWR, &meta, &table);
                if (rc == 0) rc = op.run(&meta, table);
                // Runs after a failed open as well, so closing has to cope with an area that never
                // opened.
                TERVSpacePoolMetaClose(&meta);
                return txmtest::SaveResult{rc, TLIBCErrGet()};
            },
            [&](const txmtest::FaultPoint &point, const txmtest::FaultRun &run) {
                SCOPED_TRACE(point.Describe());
                // A killed process cannot undo anything, so what it has written up to that moment
                // must read as the whole old area or the whole new one, never as a record whose
                // count has not followed.
                if (point.kill) {
                    EXPECT_TRUE(Area() == op.before || Area() == op.after);
                } else if (run.saved.result < 0) {
                    // A failed operation must report a code and put back whatever it had already
                    // written, for instance when the fsync after a good write fails.
                    EXPECT_NE(run.saved.code, 0);
                    EXPECT_EQ(Area(), op.before);
                } else {
                    EXPECT_EQ(run.saved.result, op.done);
                    EXPECT_EQ(Area(), op.after);
                }
            });
        // Without these two checks the sweep would also pass if the operation never wrote or never
        // synced.
        EXPECT_GE(made["pwrite64"], 1);
        EXPECT_GE(made["fsync"], 1);
    }
}

TEST_F(PoolMeta, LookupsBothWaysAndValueSet)
{
    Place(AreaBytes(3, {{"volume_1", "v1"}, {POOL_META_DELETED_KEY, "iscsi"}, {"iscsi_1", "/iscsi/t1"},
                        {"volume_2", "v2"}}));
    struct Case {
        POOL_META_QUERY query;
        const char *want;
    };
    const Case cases[] = {
        {{"volume_2", nullptr}, "v2"},
        {{nullptr, "/iscsi/t1"}, "iscsi_1"},
        {{"volume_1", "v2"}, "v1"},        // the key wins
        {{nullptr, "iscsi"}, "untouched"},  // a deleted record's value is not live
        {{"missing", nullptr}, "untouched"},
        {{nullptr, nullptr}, "untouched"},
    };
    for (const Case &c : cases) {
        // A lookup without a match still returns 0, so only the buffer tells the difference: it
        // keeps the text the caller put there.
        char out[32] = "untouched";
        EXPECT_EQ(TERVSpacePoolMetaGet(kVG, &c.query, out, sizeof(out)), 0);
        EXPECT_STREQ(out, c.want);
    }
    // Room for two characters and the terminator, so /iscsi/t1 comes back cut to /i, and that is
    // no error.
    char small[3] = "";
    POOL_META_QUERY q{"iscsi_1", nullptr};
    EXPECT_EQ(TERVSpacePoolMetaGet(kVG, &q, small, sizeof(small)), 0);
    EXPECT_STREQ(small, "/i");

    const std::string header = Area().substr(0, 72);
    EXPECT_EQ(WithOpen([](POOL_META *m, const POOL_META_OPS &ops) { return ops.pfnValueSet(m, "volume_2", "w2"); }),
              1);
    EXPECT_EQ(WithOpen([](POOL_META *m, const POOL_META_OPS &ops) { return ops.pfnValueSet(m, "nope", "x"); }), 0);
    EXPECT_EQ(WithOpen([](POOL_META *m, const POOL_META_OPS &ops) { return ops.pfnDelete(m, "nope"); }), 0);
    EXPECT_EQ(Area().substr(0, 72), header);
    // volume_2 is the fourth record, since the deleted one keeps its place: its offset is 72 + 3 *
    // 2048 = 6216.
    EXPECT_EQ(Area().substr(72 + 3 * 2048, 2048), Field("volume_2") + Field("w2"));
    // The public delete gives 0 for a missing key just as it does for a deleted one, so its result
    // does not tell the two apart; the delete in the operations table returns 0 and 1.
    EXPECT_EQ(TERVSpacePoolMetaDelete(kVG, "nope"), 0);
}

TEST_F(PoolMeta, LongestKeyIsStoredAndFound)
{
    Place(AreaBytes(0, {}));
    // 1023 characters and the terminator fill the 1024-byte field exactly. The value of 1500
    // characters is cut to the same 1023, and the add still succeeds.
    const std::string key(1023, 'k');
    const std::string tooLong(1500, 'v');
    EXPECT_EQ(WithOpen([&](POOL_META *m, const POOL_META_OPS &ops) { return ops.pfnAdd(m, key.c_str(), tooLong.c_str()); }),
              0);
    std::string area = Area();
    EXPECT_EQ(area.substr(72, 1024), key + '\0');
    EXPECT_EQ(area.substr(72 + 1024, 1024), std::string(1023, 'v') + '\0');
    // Larger than a field, so that a cut seen below comes from the stored record and not from this
    // buffer.
    char out[2048] = "";
    POOL_META_QUERY q{key.c_str(), nullptr};
    EXPECT_EQ(TERVSpacePoolMetaGet(kVG, &q, out, sizeof(out)), 0);
    EXPECT_EQ(std::string(out), std::string(1023, 'v'));
}

TEST_F(PoolMeta, AreasThatDoNotOpenOrEndEarly)
{
    struct Case {
        const char *name;
        std::string bytes;
        const char *line;
    };
    // The last case keeps 70 of the header's 72 bytes, so the count at its end is incomplete.
    const Case cases[] = {
        {"version 2", AreaBytes(0, {}, 2), "failed to init pool meta operators, version: 2"},
        {"bad magic", AreaBytes(0, {}, 1, "SOMETHING"), "bad magic number: SOMETHING"},
        {"short header", AreaBytes(0, {}).substr(0, 70), "failed to ReadHeader of pool meta operators"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Place(c.bytes);
        txmtest::SyslogClear();
        POOL_META meta{};
        POOL_META_OPS ops{};
        EXPECT_EQ(TERVSpacePoolMetaOpen(kVG, O_RDONLY, &meta, &ops), -1);
        EXPECT_EQ(meta.fd, -1);
        // A failed open must not hand out operations, which a caller could otherwise run on an
        // area that never opened.
        EXPECT_EQ(ops.pfnAdd, nullptr);
        EXPECT_TRUE(txmtest::SyslogContains(c.line));
        TLIB_SZHASH *hash = TLIBCSzHashAlloc(1024);
        EXPECT_EQ(TERVSpacePoolMetaEnum(kVG, &hash), -1);
        TLIBCSzHashFree(hash);
        EXPECT_TRUE(txmtest::SyslogContains("Failed to read meta operator: /dev/vg1"));
    }

    // The count promises more records than the area holds.
    Place(AreaBytes(3, {{"A", "a"}, {"B", "b"}}));
    txmtest::SyslogClear();
    TLIB_SZHASH *hash = TLIBCSzHashAlloc(1024);
    EXPECT_EQ(TERVSpacePoolMetaEnum(kVG, &hash), -1);
    TLIBCSzHashFree(hash);
    EXPECT_TRUE(txmtest::SyslogContains("failed to read meta from /dev/vg1/terv_vg_reserved_area"));
    EXPECT_TRUE(txmtest::SyslogContains("Failed to enum meta from /dev/vg1"));
    char out[8];
    // C is in neither record, so the search goes on to the third and meets the end of the area.
    // That gives -1, unlike a key missing from a complete area, which gives 0.
    POOL_META_QUERY q{"C", nullptr};
    EXPECT_EQ(TERVSpacePoolMetaGet(kVG, &q, out, sizeof(out)), -1);
    EXPECT_TRUE(txmtest::SyslogContains("Failed to get meta: /dev/vg1 (key: C)"));
}

TEST_F(PoolMeta, ArgumentChecks)
{
    Place(AreaBytes(0, {}));
    char out[8];
    POOL_META_QUERY q{"A", nullptr};
    TLIB_SZHASH *hash = nullptr;
    const std::string longVG = "/dev/" + std::string(260, 'v');
    struct Case {
        const char *name;
        int rc;
    };
    POOL_META meta{};
    POOL_META_OPS ops{};
    // The calls run here, in the order of the rows, while the table is built; the loop below only
    // looks at the stored results.
    const Case cases[] = {
        {"open without a path", TERVSpacePoolMetaOpen(nullptr, O_RDONLY, &meta, &ops)},
        {"open with a path too long", TERVSpacePoolMetaOpen(longVG.c_str(), O_RDONLY, &meta, &ops)},
        {"enum into no hash", TERVSpacePoolMetaEnum(kVG, &hash)},
        {"get without a query", TERVSpacePoolMetaGet(kVG, nullptr, out, sizeof(out))},
        {"get into no room", TERVSpacePoolMetaGet(kVG, &q, out, 0)},
        {"delete without a key", TERVSpacePoolMetaDelete(kVG, nullptr)},
        {"header of a closed area", TERVSpacePoolMetaHeaderSet(&meta)},
        {"header from no descriptor", TERVSpacePoolMetaHeaderRead(-1, &meta.header)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.rc, -1);
    }
    TLIBCErrSetCode(0);
    EXPECT_EQ(PoolMetaV1ValueGetByKey(nullptr, "A", out, sizeof(out)), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    // Cleared again because the call before left its code, and the check after the next two calls
    // expects 0.
    TLIBCErrSetCode(0);
    EXPECT_EQ(PoolMetaV1KeyGetByValue(nullptr, "a", out, sizeof(out)), -1);
    EXPECT_EQ(PoolMetaV1Add(nullptr, "A", "a"), -1);
    EXPECT_EQ(TLIBCErrGet(), 0);  // these two only log
    TERVSpacePoolMetaClose(nullptr);
}

}  // namespace
