// The clock source: fakes nest and each gives back the source it found.
#include <gtest/gtest.h>

#include <ctime>

#include "tlibc_clock.h"
#include "txm_route_scope.h"

namespace {

using ClockScope = txmtest::RouteScope<TLIBC_CLOCK_SOURCE, TLIBCClockSourceSet>;

// Fakes nest: leaving one gives back the source it found, not the system clock.
TEST(ClockSource, ScopesGiveBackTheSourceTheyFoundAndLastTheSystemClock)
{
    static const TLIBC_CLOCK_SOURCE early = {[] { return time_t{100}; }};
    static const TLIBC_CLOCK_SOURCE late = {[] { return time_t{200}; }};
    {
        ClockScope outer(&early);
        EXPECT_EQ(TLIBCClockNow(), 100);
        {
            ClockScope inner(&late);
            EXPECT_EQ(TLIBCClockNow(), 200);
        }
        EXPECT_EQ(TLIBCClockNow(), 100);
    }
    time_t before = time(nullptr);
    time_t now = TLIBCClockNow();
    EXPECT_GE(now, before);
    EXPECT_LE(now, time(nullptr));
}

}  // namespace
