// The updater command: start-up, options and the choice of mode.
#pragma once

// Returns the run's result code (-1 for an invalid option).
int UPDTMain(int argc, char **argv);
