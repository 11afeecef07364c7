// The updater's own log, "/var/log/tervupdate.log", as its texts.
#pragma once

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "txm_test.h"
#include "updt_report.h"

// Each line without its time stamp and TAB; a line of another form is kept
// as "bad line: ..." so that a comparison shows it.
inline std::vector<std::string> UpdateLogTexts()
{
    std::vector<std::string> out;
    if (!tlibc::ExistsNoFollow(UPDT_LOG_FILE)) return out;
    const std::regex line(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\t(.*))");
    std::istringstream in(txmtest::ReadFile(UPDT_LOG_FILE));
    for (std::string text; std::getline(in, text);) {
        std::smatch m;
        out.push_back(std::regex_match(text, m, line) ? m[1].str() : "bad line: " + text);
    }
    return out;
}
