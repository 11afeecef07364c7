// Lines of the hot-plug tables in /tmp.
#pragma once

#include <cstdio>
#include <string>

namespace terv_disk {

// The device name that starts a table line: the first token split at
// blanks, "=", tabs and newlines; false when it is shorter than two.
bool TabLineName(const std::string &line, std::string *pName);

// Reads one line; false at the end or on a read error (ferror tells).
bool ReadLine(FILE *fp, std::string *pLine);

}  // namespace terv_disk
