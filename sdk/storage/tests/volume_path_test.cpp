// Volume roots and numbers parsed out of paths.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "terv_volume_path.h"
#include "tlibc_err.h"
#include "txm_test.h"

namespace {

// Runs tables of paths through TERVVolumePathParse, which yields a volume's root and type, and
// TERVVolumePathNumGet, which yields its number and type. Their results differ: Parse answers 0
// for a match and -1 otherwise, NumGet answers 1 and 0, and a null argument gives -1 from both.
// Their strictness differs too: "/volume" has no root for Parse but is number 0 for NumGet, while
// "/volume1.snap_2/x" is /volume1 for Parse and refused by NumGet.
struct ParseCase {
    const char *path;
    int ret;
    const char *root;  // expected root when ret is 0
    int type;
};

// The eight volume roots in the order they are tried, then paths of none.
const ParseCase kParseCases[] = {
    {"/volume1", 0, "/volume1", 1},
    {"/volume01/share/a", 0, "/volume1", 1},
    {"/volume1.snap_2/x", 0, "/volume1", 1},
    {"/volume12x/y", 0, "/volume12", 1},
    {"/volumeX3/share", 0, "/volumeX3", 2},
    {"/volumeX03", 0, "/volumeX3", 2},
    {"/volumeUSB1/usbshare1-2/x", 0, "/volumeUSB1/usbshare1-2", 4},
    {"/volumeUSB2/usbshare3-04", 0, "/volumeUSB2/usbshare3-4", 4},
    {"/volumeUSB1/usbshare/x", 0, "/volumeUSB1/usbshare", 4},
    {"/volumeUSB1/usbshare", 0, "/volumeUSB1/usbshare", 4},
    {"/volumeSATA1/satashare2-3/x", 0, "/volumeSATA1/satashare2-3", 8},
    {"/volumeSATA1/satashare/x", 0, "/volumeSATA1/satashare", 8},
    {"/volumeSATA/satashare1-1/x", 0, "/volumeSATA/satashare1-1", 8},
    {"/volumeSATA/satashare", 0, "/volumeSATA/satashare", 8},
    {"/volumeSATA/satashareX/y", 0, "/volumeSATA/satashare", 8},
    {"/volumeUSB1/usbshare1/x", -1, "", 0},
    {"/volumeUSB1/other", -1, "", 0},
    {"/volumeUSB1/usbshares", -1, "", 0},
    {"/volumeUSB/usbshare1-1", -1, "", 0},
    {"/volumeSATA1/other/satashare", -1, "", 0},
    {"/volumeSATA/other", -1, "", 0},
    {"/volume", -1, "", 0},
    {"/volumeX", -1, "", 0},
    {"/volume99999999999/x", -1, "", 0},
    {"/share/volume1", -1, "", 0},
    {"volume1", -1, "", 0},
    {"", -1, "", 0},
};

TEST(VolumePath, ParseGivesTheRootOfEachForm)
{
    for (const auto &c : kParseCases) {
        SCOPED_TRACE(c.path);
        VOLUME_PATH_INFO info;
        memset(&info, 0, sizeof(info));
        // Cleared here, and info zeroed above, so that on a refusal a zero code and an empty root
        // show that Parse set neither.
        TLIBCErrSetCode(0);
        ASSERT_EQ(TERVVolumePathParse(c.path, &info), c.ret);
        if (c.ret == 0) {
            // The root is rebuilt from the parsed number rather than cut from the path:
            // "/volume01/share/a" gives "/volume1".
            EXPECT_STREQ(info.root, c.root);
            EXPECT_EQ(info.type, c.type);
        } else {
            EXPECT_EQ(TLIBCErrGet(), 0);  // not a volume path is no error
            EXPECT_STREQ(info.root, "");
        }
    }
}

// num is 0 when the form fits but carries no number, as in "/volumeX". Text after the number
// matters only in some forms: "/volume1x" is refused, "/volumeUSB4x" gives 4.
struct NumCase {
    const char *path;
    int ret;
    int num;
    int type;
};

TEST(VolumePath, NumGetReadsTheNumberAndType)
{
    const NumCase cases[] = {
        {"/volume1", 1, 1, 1},
        {"/volume12/share/x", 1, 12, 1},
        {"/volume", 1, 0, 1},
        {"/volume/", 1, 0, 1},
        {"/volumeX2", 1, 2, 2},
        {"/volumeX2/a", 1, 2, 2},
        {"/volumeX", 1, 0, 2},
        {"/volumeUSB3/usbshare1-1", 1, 3, 4},
        {"/volumeUSB/usbshare", 1, 0, 4},
        {"/volumeUSB4x", 1, 4, 4},
        {"/volumeSATA2/satashare", 1, 2, 8},
        {"/volumeSATA/satashare1-1/x", 1, 0, 8},
        {"/volume1x", 0, 0, 0},
        {"/volume1.snap_2/x", 0, 0, 0},
        {"/volumeX1y", 0, 0, 0},
        {"/volume99999999999", 0, 0, 0},
        {"/share/volume1", 0, 0, 0},
        {"", 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        txmtest::SyslogClear();
        // -7 is no expected number, so finding it again shows that a refusal left num alone.
        VOLUME_NUM_INFO info = {-7, -7};
        ASSERT_EQ(TERVVolumePathNumGet(c.path, &info), c.ret);
        if (c.ret == 1) {
            EXPECT_EQ(info.num, c.num);
            EXPECT_EQ(info.type, c.type);
        } else {
            EXPECT_EQ(info.num, -7);
            auto entries = txmtest::SyslogEntries();
            ASSERT_EQ(entries.size(), 1u);
            // The low three bits of a syslog priority are its severity; the rest is the facility.
            EXPECT_EQ(entries[0].priority & 7, 7);  // debug
            EXPECT_NE(entries[0].message.find(std::string("NOT supported volume path: ") + c.path),
                      std::string::npos);
        }
    }
}

TEST(VolumePath, NullArgumentsAreRefused)
{
    VOLUME_PATH_INFO pinfo{};
    VOLUME_NUM_INFO ninfo{};
    struct Case {
        int ret;
        const char *cond;
    };
    // The four calls run in order while this array is built, so their messages are logged before
    // the loop starts and the code read at the end belongs to the last one.
    const Case cases[] = {
        {TERVVolumePathParse(nullptr, &pinfo), "((void *)0) != szPath"},
        {TERVVolumePathParse("/volume1", nullptr), "((void *)0) != pInfo"},
        {TERVVolumePathNumGet(nullptr, &ninfo), "((void *)0) != szPath"},
        {TERVVolumePathNumGet("/volume1", nullptr), "((void *)0) != pInfo"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.ret, -1) << c.cond;
        EXPECT_TRUE(txmtest::SyslogContains(std::string("Invaild Argument (") + c.cond + ")")) << c.cond;
    }
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

}  // namespace
