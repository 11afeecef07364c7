// Runs the updater's shell command lines and tool lines.
#pragma once

#include <string>
#include <vector>

// Runs the fixed command line with the shell: 0 when it exits with status 0,
// otherwise -1 with the failure in the system log.
int UPDTExecute(const char *cmd);

// The same for a tool line run without a shell (UPDTToolStatus's form); the
// log shows the line with its values quoted, as UPDTToolText has it.
int UPDTExecuteTool(const char *line, const std::vector<std::string> &values);
