#include <gtest/gtest.h>

#include <string>

#include "terv_mem_info.h"
#include "txm_md_model.h"

namespace {

TEST(MemInfo, EachFigureIsReadFromItsOwnLine)
{
    struct Case {
        const char *name;
        const char *meminfo;
        TERV_MEM_INFO want;
    };
    const Case cases[] = {
        {"the old order", "MemTotal:        2048000 kB\nMemFree:          512000 kB\nBuffers:           64000 kB\n"
                          "Cached:           256000 kB\nSwapCached:            0 kB\n",
         {2048000, 512000, 64000, 256000}},
        {"today's order", "MemTotal:        2048000 kB\nMemFree:          512000 kB\nMemAvailable:    900000 kB\n"
                          "Buffers:           64000 kB\nCached:           256000 kB\n",
         {2048000, 512000, 7, 7}},
        {"short", "MemTotal: 1000 kB\n", {1000, 7, 7, 7}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        txmtest::BindProcFile("/proc/meminfo", c.meminfo);
        TERV_MEM_INFO info{7, 7, 7, 7};
        ASSERT_EQ(TERVSystemMemInfoGet(&info), 0);
        EXPECT_EQ(info.memTotal, c.want.memTotal);
        EXPECT_EQ(info.memFree, c.want.memFree);
        EXPECT_EQ(info.buffers, c.want.buffers);
        EXPECT_EQ(info.cached, c.want.cached);
    }
    EXPECT_EQ(TERVSystemMemInfoGet(nullptr), -1);
}

}  // namespace
