// The system log's "file.cpp:line " lines, without that prefix, as the
// updater and its libraries write them.
#pragma once

#include <gtest/gtest.h>

#include <syslog.h>

#include <regex>
#include <string>
#include <vector>

#include "txm_test.h"

// Each line must be at priority err.
inline std::vector<std::string> ErrMessages()
{
    std::vector<std::string> out;
    const std::regex prefix(R"(\w+\.cpp:\d+ (.*))");
    for (const auto &e : txmtest::SyslogEntries()) {
        std::smatch m;
        if (!std::regex_match(e.message, m, prefix)) continue;
        EXPECT_EQ(e.priority % 8, LOG_ERR) << e.raw;
        out.push_back(m[1].str());
    }
    return out;
}
