// The three modes of a run; each returns the run's result code.
#pragma once

// -d: compares the system on the disk with the update directory in gVolumePath.
int UPDTDiskCheck();

// -c with -p: migrates the configuration for a boot event; versionFile is
// null without -p.
int UPDTConfigUpdateMode(const char *event, const char *versionFile);

// No mode option: the full update from the directory of the program path.
// replaceLines is -r, decompress is -x.
int UPDTFullUpdate(const char *programPath, int replaceLines, int decompress);
