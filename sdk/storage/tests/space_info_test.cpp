#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "terv_space.h"
#include "tlibc_err.h"
#include "tlibc_szlist.h"
#include "txm_test.h"

namespace {

SPACE_INFO *Space(const char *path, int spaceType, int devType, const char *reference = "")
{
    SPACE_INFO *s = TERVSpaceInfoAlloc();
    snprintf(s->szPath, sizeof(s->szPath), "%s", path);
    snprintf(s->szPoolPath, sizeof(s->szPoolPath), "%s", path);
    snprintf(s->szReferencePath, sizeof(s->szReferencePath), "%s", reference);
    s->spaceType = spaceType;
    s->devType = devType;
    return s;
}

std::vector<std::string> Paths(const SPACE_INFO *list)
{
    std::vector<std::string> out;
    for (; list != nullptr; list = list->pNext) out.push_back(list->szPath);
    return out;
}

TEST(SpaceInfo, PushAndSplit)
{
    SPACE_INFO *list = nullptr;
    SPACE_INFO *a = Space("/dev/md2", SPACE_TYPE_VOLUME, SPACE_DEV_RAID, "/volume1");
    SPACE_INFO *b = Space("/dev/md3", SPACE_TYPE_VOLUME, SPACE_DEV_RAID, "/volume2");
    SPACE_INFO *c = Space("/dev/md4", SPACE_TYPE_ISCSI, SPACE_DEV_RAID, "iqn.t1");
    for (SPACE_INFO *s : {a, b, c}) {
        s->pNext = a;  // Push clears a stale link
        ASSERT_EQ(TERVSpaceInfoPush(&list, s), 0);
    }
    EXPECT_EQ(Paths(list), (std::vector<std::string>{"/dev/md2", "/dev/md3", "/dev/md4"}));
    EXPECT_EQ(TERVSpaceInfoPush(nullptr, a), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    EXPECT_EQ(TERVSpaceInfoPush(&list, nullptr), -1);

    // Splitting the head makes its successor the head.
    EXPECT_EQ(TERVSpaceSplitFromList(&list, a), a);
    EXPECT_EQ(a->pNext, nullptr);
    EXPECT_EQ(list, b);
    EXPECT_EQ(TERVSpaceSplitFromList(&list, c), c);
    EXPECT_EQ(Paths(list), std::vector<std::string>{"/dev/md3"});
    EXPECT_EQ(TERVSpaceSplitFromList(&list, a), nullptr);
    EXPECT_EQ(TERVSpaceSplitFromList(nullptr, a), nullptr);
    EXPECT_EQ(TERVSpaceSplitFromList(&list, nullptr), nullptr);
    TERVSpaceInfoListFree(list);
    TERVSpaceInfoListFree(a);
    TERVSpaceInfoListFree(c);
    TERVSpaceInfoListFree(nullptr);
}

TEST(SpaceInfo, AbnormalStates)
{
    struct Case {
        int flags;
        int abnormal;
    };
    const Case cases[] = {{0, 0}, {SPACE_STATE_DEGRADED, 0}, {SPACE_STATE_CRASHED, 1}, {SPACE_STATE_VG_ABNORMAL, 1},
                          {SPACE_STATE_BUILDING, 1}, {SPACE_STATE_DEGRADED | SPACE_STATE_BUILDING, 1}, {-1, 0}};
    SPACE_INFO *s = Space("/dev/md2", SPACE_TYPE_VOLUME, SPACE_DEV_RAID);
    for (const Case &c : cases) {
        s->stateFlags = c.flags;
        EXPECT_EQ(TERVSpaceInfoIsAbnormal(s), c.abnormal) << c.flags;
    }
    EXPECT_EQ(TERVSpaceInfoIsAbnormal(nullptr), 1);
    TERVSpaceInfoListFree(s);
}

TEST(SpaceDeviceSize, BlockDeviceFileAndMissingNode)
{
    txmtest::AttachDisk("/dev/sdq", 64);
    uint64_t size = 0;
    EXPECT_EQ(TERVSpaceDeviceSizeGet("/dev/sdq", &size), 0);
    EXPECT_EQ(size, 64ull << 20);

    txmtest::WriteFile("/dev/sdr", "not a device");
    txmtest::SyslogClear();
    size = 7;
    EXPECT_EQ(TERVSpaceDeviceSizeGet("/dev/sdr", &size), -1);
    EXPECT_EQ(size, 7u);
    EXPECT_TRUE(txmtest::SyslogContains("Failed to get size of device : /dev/sdr"));
    EXPECT_EQ(TERVSpaceDeviceSizeGet("/dev/sds", &size), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_OPEN_FAILED);
    EXPECT_EQ(TERVSpaceDeviceSizeGet(nullptr, &size), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

}  // namespace
