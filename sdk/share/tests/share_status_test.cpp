// The share setter's status test: a share is normal while none of its
// encryption and forbidden bits is set.
#include <gtest/gtest.h>

#include <cstdint>

#include "../src/share_set_internal.h"  // the share folder's own steps

namespace {

TEST(ShareStatus, NormalOnlyWithoutTheLowFourBits)
{
    const struct {
        uint32_t flags;
        bool normal;
    } cases[] = {
        {0x000, true},  {0x010, true},  {0x100, true},  {0xFFFFFFF0u, true}, {0x001, false},
        {0x002, false}, {0x003, false}, {0x004, false}, {0x008, false},      {0xFFFFFFFFu, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(terv_share::ShareStatusIsNormal(c.flags), c.normal) << std::hex << c.flags;
    }
}

}  // namespace
