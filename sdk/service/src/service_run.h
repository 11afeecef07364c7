// Running start-up scripts and outside tools for the service control.
#pragma once

// Runs the program with up to three arguments when it is an executable
// regular file. Its exit status, or -1 when it is missing, not executable
// or could not be started: a script that never ran must not count as run.
int ServiceProgramRun(const char *szPath, const char *szArg1, const char *szArg2 = nullptr,
                      const char *szArg3 = nullptr);
