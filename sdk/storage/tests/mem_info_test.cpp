// The memory figures, each read from the line of its label.
#include <gtest/gtest.h>

#include <string>

#include "terv_mem_info.h"
#include "txm_md_model.h"

namespace {

// Runs TERVSystemMemInfoGet against a bound /proc/meminfo of fixed text and compares the four
// figures with those wanted. The listings differ in which labels they hold, so a reader that
// counted lines would fail: in the second one MemAvailable stands third, where the first has
// Buffers.
TEST(MemInfo, EachFigureIsReadFromTheLineOfItsLabel)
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
        {"a current kernel's file",
         "MemTotal:        2048000 kB\nMemFree:          512000 kB\nMemAvailable:    900000 kB\n"
         "Buffers:           64000 kB\nCached:           256000 kB\nSwapCached:         1024 kB\n"
         "Active:           700000 kB\nInactive:         300000 kB\nSwapTotal:       1048572 kB\n"
         "SwapFree:        1048572 kB\nDirty:                 12 kB\nShmem:              8000 kB\n"
         "Slab:              90000 kB\nHugePages_Total:       0\nHugepagesize:       2048 kB\n",
         {2048000, 512000, 64000, 256000}},
        // A missing label leaves its field; "SwapCached" is not "Cached".
        {"labels missing", "MemTotal: 1000 kB\nSwapCached: 5 kB\n", {1000, 7, 7, 7}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        txmtest::BindProcFile("/proc/meminfo", c.meminfo);
        // Seven marks a field the call did not write: the last listing gives 1000 for MemTotal,
        // and the other three must still be 7 rather than 0.
        TERV_MEM_INFO info{7, 7, 7, 7};
        ASSERT_EQ(TERVSystemMemInfoGet(&info), 0);
        EXPECT_EQ(info.memTotal, c.want.memTotal);
        EXPECT_EQ(info.memFree, c.want.memFree);
        EXPECT_EQ(info.buffers, c.want.buffers);
        EXPECT_EQ(info.cached, c.want.cached);
    }
    // A null result pointer is reported as -1.
    EXPECT_EQ(TERVSystemMemInfoGet(nullptr), -1);
}

}  // namespace
