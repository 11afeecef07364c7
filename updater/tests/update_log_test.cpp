// The updater's own log: local time, tab and text appended verbatim, and a failing append.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "tlibc_err.h"
#include "txm_test.h"
#include "updt_report.h"

namespace {

std::string LocalStamp(time_t t)
{
    struct tm local;
    localtime_r(&t, &local);
    char buf[32];
    strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &local);
    return buf;
}

TEST(UpdateLog, AppendsLocalTimeTabAndTextVerbatim)
{
    // Far from UTC, so that a stamp in UTC would fall outside the window.
    setenv("TZ", "XYZ-5", 1);
    tzset();
    txmtest::WriteFile(UPDT_LOG_FILE, "earlier\n");

    time_t before = time(nullptr);
    UPDTLogAppend("Upgrade from %d.%s");
    time_t after = time(nullptr);
    UPDTLogAppend(nullptr);

    std::string log = txmtest::ReadFile(UPDT_LOG_FILE);
    const std::string earlier = "earlier\n";
    ASSERT_EQ(log.compare(0, earlier.size(), earlier), 0) << log;
    std::string line = log.substr(earlier.size());
    ASSERT_EQ(line.size(), 19 + 1 + 18 + 1) << line;
    EXPECT_EQ(line.substr(19), "\tUpgrade from %d.%s\n");
    std::string stamp = line.substr(0, 19);
    EXPECT_GE(stamp, LocalStamp(before));
    EXPECT_LE(stamp, LocalStamp(after));
}

TEST(UpdateLog, AppendFailureOnlySetsTheErrorState)
{
    txmtest::MakeDirs(UPDT_LOG_FILE);  // cannot be opened as a file
    TLIBCErrSetCode(0);
    UPDTLogAppend("lost");
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_OPEN_FAILED);
}

}  // namespace
