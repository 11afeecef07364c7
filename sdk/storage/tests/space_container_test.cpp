// Where the disks of a list are, and when a list crosses containers.
#include <gtest/gtest.h>

#include <string>

#include "../../disk/tests/ebox_fixture.h"
#include "terv_space.h"
#include "terv_space_upkeep.h"
#include "tlibc_szlist.h"
#include "txm_test.h"

namespace {

// Letters a to c internal; eSATA ports g and h each with an expansion unit
// (sdga, sdgb and sdha); u USB.
class SpaceContainer : public EBoxTest {
protected:
    void SetUp() override
    {
        EBoxTest::SetUp();
        // Each port mask has one bit per drive letter, with a at bit 0: 0x7 gives a to c, 0xC0
        // sets bits 6 and 7 for g and h, and 0x100000 sets bit 20 for u.
        txmtest::WriteFile("/etc.defaults/tervinfo.conf",
                           "supportsas=\"no\"\nusbportcfg=\"0x100000\"\nesataportcfg=\"0xC0\"\n"
                           "internalportcfg=\"0x7\"\n");
        PlaceHost(3, ChipKeys("0x3726", "QF2322", "0", "/dev/sdga,/dev/sdgb"));
        PlaceHost(4, ChipKeys("0x3726", "QF2322", "0", "/dev/sdha"));
    }
};

TEST_F(SpaceContainer, WhereTheDisksOfAListAre)
{
    struct Case {
        std::vector<const char *> disks;
        int rc, container, internal, ebox;
        const char *line;
    };
    // A disk may be named with or without /dev/, and the partition sdgb5 counts for its disk. Two
    // unit disks on different ports are mixed even with no internal disk. The unknown hda is
    // logged and skipped, so sdc alone decides that case.
    const Case cases[] = {
        {{"sda", "/dev/sdb"}, 0, SPACE_CONTAINER_INTERNAL, 2, 0, nullptr},
        {{"sdga", "sdgb5"}, 0, SPACE_CONTAINER_EBOX, 0, 2, nullptr},
        {{"sda", "sdga"}, 0, SPACE_CONTAINER_MIXED, 1, 1, nullptr},
        {{"sdga", "sdha"}, 0, SPACE_CONTAINER_MIXED, 0, 2, nullptr},
        {{"hda", "sdc"}, 0, SPACE_CONTAINER_INTERNAL, 1, 0, "Bad disk path: hda"},
        {{"sdu"}, -1, -9, 0, 0, "Impossible!! internal/ebox disk Count are both 0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.disks));
        TLIB_SZLIST *list = TLIBCSzListAlloc(512);
        for (const char *d : c.disks) TLIBCSzListPush(&list, d);
        // The -9 marks show what the call writes: for sdu both counts become 0, but container
        // keeps -9 because no type was found.
        SPACE_CONTAINER_RESULT result{-9, -9, -9};
        txmtest::SyslogClear();
        EXPECT_EQ(TERVSpaceDiskListContainerType(list, &result), c.rc);
        EXPECT_EQ(result.container, c.container);
        EXPECT_EQ(result.internalCount, c.internal);
        EXPECT_EQ(result.eboxCount, c.ebox);
        if (c.line != nullptr) {
            EXPECT_TRUE(txmtest::SyslogContains(c.line));
        }
        TLIBCSzListFree(list);
    }
    SPACE_CONTAINER_RESULT result{};
    EXPECT_EQ(TERVSpaceDiskListContainerType(nullptr, &result), -1);
}

TEST_F(SpaceContainer, CrossingMeansInternalWithUnitDisksOrSeveralPorts)
{
    // A list with only sdu gives 0 here, although the container type call fails for it, so 0 does
    // not prove that the disks share a container.
    const std::pair<std::vector<const char *>, int> cases[] = {
        {{"sda", "sdga"}, 1}, {{"sdga", "sdha"}, 1}, {{"sda", "sdb"}, 0}, {{"sdga", "sdgb"}, 0}, {{"sdu"}, 0},
    };
    for (const auto &[disks, want] : cases) {
        SCOPED_TRACE(testing::PrintToString(disks));
        TLIB_SZLIST *list = TLIBCSzListAlloc(512);
        for (const char *d : disks) TLIBCSzListPush(&list, d);
        EXPECT_EQ(TERVSpaceIsCrossEBox(list), want);
        TLIBCSzListFree(list);
    }
    EXPECT_EQ(TERVSpaceIsCrossEBox(nullptr), 0);
}

}  // namespace
