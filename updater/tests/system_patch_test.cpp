// The system-migration set.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tlibc_err.h"
#include "txm_test.h"
#include "updt_system_patch.h"

namespace {

using Names = std::vector<std::string>;

const Names kSet = {"zImage",   "rd.gz",        "grub_cksum.terv",         "updater",                 "VERSION",
                    "bios.ROM", "afulnx_26_64", "amifldrv_mod64_2_6_32.o", "amifldrv_mod64_3_2_11.o", "amifldrv_mod64.o"};

TEST(SystemPatchFileGet, FillsTenSlotsOf64Bytes)
{
    char names[1024];
    memset(names, '#', sizeof names);
    int count = 0;
    ASSERT_EQ(TERVSystemPatchFileGet(names, sizeof names, &count), 0);
    ASSERT_EQ(count, 10);
    Names got;
    for (int i = 0; i < count; ++i) got.push_back(names + i * 64);
    EXPECT_EQ(got, kSet);
    EXPECT_EQ(names[640], '#');  // nothing past the ten slots
}

TEST(SystemPatchFileGet, RefusesWhatCannotHoldTheSet)
{
    char names[640];
    int count = -7;
    EXPECT_EQ(TERVSystemPatchFileGet(nullptr, sizeof names, &count), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    EXPECT_EQ(TERVSystemPatchFileGet(names, sizeof names, nullptr), -1);
    EXPECT_TRUE(txmtest::SyslogContains("parameter cannot be NULL"));

    names[0] = '#';
    EXPECT_EQ(TERVSystemPatchFileGet(names, sizeof names - 1, &count), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(names[0], '#');
    EXPECT_EQ(count, -7);
    EXPECT_EQ(TERVSystemPatchFileGet(names, sizeof names, &count), 0);
    EXPECT_EQ(count, 10);
}

}  // namespace
