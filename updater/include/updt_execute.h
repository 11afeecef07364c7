// Runs the updater's shell command lines.
#pragma once

// Runs the command line with the shell: 0 when it exits with status 0,
// otherwise -1 with the failure in the system log.
int UPDTExecute(const char *cmd);
