// Runs of the platform's tools without a shell, for the share helpers.
#pragma once

#include <string>
#include <vector>

namespace terv_share_detail {

// Runs the program with the arguments (argv[0] is its path), standard
// output and error discarded, or the output captured into *pOut. With
// pInput, that text goes to its standard input. The exit status, or -1 when
// the program did not start (the error state set).
int ToolRun(const std::vector<std::string> &argv, const std::string *pInput = nullptr,
            std::string *pOut = nullptr);

}  // namespace terv_share_detail
