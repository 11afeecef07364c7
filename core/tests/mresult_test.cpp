// The result record of an operation on several items: its growth, per-item errors and the hooks' flag.
#include <gtest/gtest.h>

#include <cstdint>

#include "tlibc.h"
#include "txm_test.h"

namespace {

// Owns the record for a test. TLIBCMResultInit may move the block or free it, so its result must
// go back into p, or the destructor would free a stale pointer; a null p is accepted there.
struct MResult {
    TLIB_MRESULT *p = TLIBCMResultAlloc();
    ~MResult() { TLIBCMResultFree(p); }
};

TEST(MResult, AllocGivesAnEmpty80ByteRecord)
{
    MResult r;
    ASSERT_NE(r.p, nullptr);
    EXPECT_EQ(r.p->nItems, 0u);
    EXPECT_EQ(r.p->cbAlloc, 80u);
    EXPECT_EQ(TLIBCMResultPluginSuccess(r.p), 1);
    TLIBCErrSetCode(0);
    EXPECT_EQ(TLIBCMResultCoreErrorsGet(r.p), nullptr);
    EXPECT_EQ(TLIBCErrGet(), 0);  // no items is not an error
}

TEST(MResult, InitGrowsOnlyWhenTheItemsDoNotFit)
{
    struct Case {
        uint32_t count;
        // The size needed is 16 bytes plus 4 per item. Past 80, a need that is already a multiple
        // of 8 still goes up by 8: 18 items need 88 and get 96, 100 need 416 and get 424.
        uint32_t cbAlloc;
    };
    // 16 items fit the 80-byte block; 17 need 84 bytes, which round to 88.
    const Case cases[] = {{0, 80}, {16, 80}, {17, 88}, {18, 96}, {100, 424}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.count);
        MResult r;
        r.p = TLIBCMResultInit(r.p, c.count, 0x0D00);
        ASSERT_NE(r.p, nullptr);
        EXPECT_EQ(r.p->cbAlloc, c.cbAlloc);
        EXPECT_EQ(r.p->nItems, c.count);
        for (uint32_t i = 0; i < c.count; ++i) EXPECT_EQ(r.p->coreErrors[i], 0x0D00);
    }
}

TEST(MResult, SecondInitOfTheSameSizeKeepsTheBlock)
{
    MResult r;
    r.p = TLIBCMResultInit(r.p, 17, 0);
    ASSERT_NE(r.p, nullptr);
    TLIB_MRESULT *before = r.p;
    TLIBCMResultSetPluginError(r.p);
    // 17 items need 84 bytes and the block has 88, so the pointer must stay the same.
    r.p = TLIBCMResultInit(r.p, 17, 5);
    EXPECT_EQ(r.p, before);
    EXPECT_EQ(r.p->cbAlloc, 88u);
    EXPECT_EQ(TLIBCMResultPluginSuccess(r.p), 1);  // init clears the flag
}

TEST(MResult, HugeCountFailsInsteadOfWrapping)
{
    // In 32 bits, 4 * count + 16 would wrap to 0, 16 and 12 for these counts, which would seem to
    // fit the 80-byte block.
    for (uint32_t count : {0x3FFFFFFCu, 0x40000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(count);
        TLIB_MRESULT *p = TLIBCMResultAlloc();
        TLIBCErrSetCode(0);
        EXPECT_EQ(TLIBCMResultInit(p, count, 0), nullptr);  // frees p
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    }
}

TEST(MResult, SetCoreErrorChecksTheIndex)
{
    MResult r;
    r.p = TLIBCMResultInit(r.p, 3, 0);
    ASSERT_NE(r.p, nullptr);
    EXPECT_EQ(TLIBCMResultSetCoreError(r.p, 2, 0x2000), 0);
    EXPECT_EQ(TLIBCMResultCoreErrorsGet(r.p)[2], 0x2000);

    // 3 is the first index past the end. -1 turns into 0xFFFFFFFF; compared as a signed value it
    // would slip under the bound.
    for (uint32_t idx : {3u, static_cast<uint32_t>(-1)}) {
        SCOPED_TRACE(idx);
        // Cleared for each index, so that the message must come from this call.
        txmtest::SyslogClear();
        TLIBCErrSetCode(0);
        EXPECT_EQ(TLIBCMResultSetCoreError(r.p, idx, 1), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
        EXPECT_TRUE(txmtest::SyslogContains("Invaild Argument (idx < pMResult->nItems)=[0]"));
    }
}

TEST(MResult, PluginFlag)
{
    MResult r;
    EXPECT_EQ(TLIBCMResultPluginSuccess(r.p), 1);
    EXPECT_EQ(TLIBCMResultSetPluginError(r.p), 0);
    EXPECT_EQ(TLIBCMResultPluginSuccess(r.p), 0);
}

TEST(MResult, NullRecordIsRefusedWithTheArgumentMessage)
{
    txmtest::SyslogClear();
    EXPECT_EQ(TLIBCMResultInit(nullptr, 1, 0), nullptr);
    EXPECT_EQ(TLIBCMResultExpand(nullptr, 100), nullptr);
    EXPECT_EQ(TLIBCMResultCoreErrorsGet(nullptr), nullptr);
    EXPECT_EQ(TLIBCMResultSetCoreError(nullptr, 0, 0), -1);
    EXPECT_EQ(TLIBCMResultSetPluginError(nullptr), -1);
    EXPECT_EQ(TLIBCMResultPluginSuccess(nullptr), 0);
    TLIBCMResultFree(nullptr);

    int messages = 0;
    for (const auto &e : txmtest::SyslogEntries()) {
        if (e.message.find("mresult.cpp:") == 0 &&
            e.message.find(" Invaild Argument (((void *)0) != pMResult)=[0]") != std::string::npos) {
            // The low three bits of a syslog priority are the severity, the rest the facility.
            EXPECT_EQ(e.priority & 7, 3);  // err
            ++messages;
        }
    }
    // Seven calls but six messages: freeing null is silent.
    EXPECT_EQ(messages, 6);
}

}  // namespace
