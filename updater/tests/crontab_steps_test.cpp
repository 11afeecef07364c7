// The crontab clean-up: the obsolete database vacuum and HTML-log lines go.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "err_messages.h"
#include "txm_test.h"
#include "updt_crontab_steps.h"

namespace {

const std::string kCrontab = "/etc/crontab";
const std::string kKept =
    "#minute\thour\tmday\tmonth\twday\twho\tcommand\n"
    "0\t0\t*\t*\t*\troot\t/usr/terv/bin/tervupgrade --fetch-all\n"
    "30\t2\t*\t*\t1\troot\t/bin/rm -f /var/log/old.log\n";

TEST(CrondConf, DropsTheObsoleteLines)
{
    struct Case {
        const char *name;
        std::string before, after;
    };
    const Case cases[] = {
        {"mixed",
         "0\t3\t*\t*\t*\troot\t/usr/bin/vacuumdb -a\n" + kKept +
             "10\t4\t*\t*\t*\troot\t/bin/rm -f /var/log/*.html\n",
         kKept},
        {"nothing to drop", kKept, kKept},
        // grep -v selects no line at all: an empty crontab is the right result.
        {"only obsolete lines", "0\t3\t*\t*\t*\troot\t/usr/bin/vacuumdb -a\n", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        txmtest::WriteFile(kCrontab, c.before);
        txmtest::SyslogClear();
        EXPECT_EQ(UpdateCrondConf(), 0);
        EXPECT_EQ(txmtest::ReadFile(kCrontab), c.after);
        EXPECT_EQ(ErrMessages(), std::vector<std::string>{"UpdateCrondConf"});
    }
}

TEST(CrondConf, AFailedFilterLeavesTheCrontab)
{
    const std::string before = "0\t3\t*\t*\t*\troot\t/usr/bin/vacuumdb -a\n" + kKept;
    txmtest::WriteFile(kCrontab, before);
    // A filter that breaks off half way.
    txmtest::PlaceTool("/usr/bin/grep", "#!/bin/sh\necho '0\t0\t*'\nexit 2\n");
    EXPECT_EQ(UpdateCrondConf(), 0);
    EXPECT_EQ(txmtest::ReadFile(kCrontab), before);
    EXPECT_FALSE(txmtest::Exists("/tmp/crontab_tmp"));
    const std::vector<std::string> logged = {
        "Failed to remove vacuumdb from crontab.",
        "Failed to remove \"rm -f /var/log/\\*.html\" from crontab.",
        "UpdateCrondConf",
    };
    EXPECT_EQ(ErrMessages(), logged);

    // Without a crontab none is made.
    txmtest::RemoveAll("/usr/bin/grep");
    txmtest::RemoveAll(kCrontab);
    EXPECT_EQ(UpdateCrondConf(), 0);
    EXPECT_FALSE(txmtest::Exists(kCrontab));
}

}  // namespace
