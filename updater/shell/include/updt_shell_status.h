// Running the updater's shell command lines and tool lines where the caller
// needs the exit status itself (UPDTExecute only says whether it was 0).
#pragma once

#include <string>
#include <vector>

// Runs the fixed command line with the shell: its exit status, or -1 when
// the shell could not run it or it was ended by a signal. Logs nothing.
int UPDTShellStatus(const std::string &cmd);

// Runs the tool line ("%s" for each value, which stays one word whatever it
// holds; redirections as the shell does them) without a shell, where the
// updater stands and with its environment: the exit status as the shell
// gives it (127 when the program could not start), or -1 when it was ended
// by a signal. Logs nothing.
int UPDTToolStatus(const char *line, const std::vector<std::string> &values);

// The raw wait status of such a run, as system() gives it, 127 << 8 for a
// program that could not start.
int UPDTToolWaitStatus(const char *line, const std::vector<std::string> &values);

// The tool line with each value quoted for the shell, as the logs show it.
std::string UPDTToolText(const char *line, const std::vector<std::string> &values);
