// Running the updater's shell command lines where the caller needs the exit
// status itself (UPDTExecute only says whether it was 0).
#pragma once

#include <string>

// Runs the command line with the shell: its exit status, or -1 when the shell
// could not run it or it was ended by a signal. Logs nothing.
int UPDTShellStatus(const std::string &cmd);
