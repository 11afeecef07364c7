// Runs a tool written as the system's shell line, "%s" for each value (the
// storage tools: mdadm, sfdisk, the LVM tools, dmsetup, grep, rm, umount).
// No shell ever reads it: the runner makes the words the shell would make of
// the line, puts each value in whole (a name holding a blank, a quote or ";"
// stays one word) and does the line's redirections itself. The line with its
// values filled in is what the log lines show. Nothing is cut, however long
// the line.
#pragma once

#include <string>
#include <vector>

namespace tlibc {

// One value of a line: no word (null or empty text), one word as it stands,
// or a list of words (empty items give none).
struct ToolWords {
    std::vector<std::string> words;

    ToolWords(const char *word);
    ToolWords(const std::string &word);
    ToolWords(std::vector<std::string> list);
};

struct ToolResult {
    std::string line;     // the command line as the shell would have had it
    bool started = false;
    int status = -1;      // raw wait status; -1 when the tool could not start
    std::string output;   // what it printed, when its standard output is not redirected

    // The exit code: 255 for a tool that could not start, 0 for one ended by
    // a signal (which has failed all the same).
    int ExitCode() const;
    // Anything but a start and an exit with code 0.
    bool Failed() const { return status != 0; }
};

// Runs the line. Recognised redirections: ">", ">>", "2>", "2>>" with a file
// (attached or as the next word; "/dev/null" discards) and "2>&1". Files
// under "/tmp" are opened without following a final link. A program named
// without a "/" is looked up in PATH.
ToolResult ToolRun(const char *line, const std::vector<ToolWords> &values);
// The same with the text on the tool's standard input (a table, a secret)
// instead of "/dev/null".
ToolResult ToolRun(const char *line, const std::vector<ToolWords> &values, const std::string &input);

// As ToolRun, in the caller's working directory and environment, with the
// streams the line does not redirect on the caller's own, as a shell line
// run there would have them (output is not captured).
ToolResult ToolRunAsCaller(const char *line, const std::vector<ToolWords> &values);

// The line with its values filled in, as ToolRun's result shows it.
std::string ToolLine(const char *line, const std::vector<ToolWords> &values);

// The printed lines of a report, each without its newline.
std::vector<std::string> ToolLines(const std::string &output);

}  // namespace tlibc
