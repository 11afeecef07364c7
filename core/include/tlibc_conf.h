// Capability keys of the defaults file "/etc.defaults/tervinfo.conf" (what
// the model can do, fixed per model) and single-key copies of the running
// system's settings under "/tmp".
#pragma once

// 1 when the key's value is "yes" in any case, else 0.
int TLIBCConfDefaultKeyIsYes(const char *szKey);

// "maxdisks" as a number; 0 (logged) when it cannot be read.
int TLIBCConfMaxDisksGet();

// Asked once per process and remembered.
int TLIBCConfSupportRaid();
int TLIBCConfSupportRaidGroup();
int TLIBCConfSupportSAS();

// Copies the key's whole value of "/etc/tervinfo.conf" into "/tmp/<key>"
// (no newline), replacing the copy in one step. 0, or -1.
int TLIBCINFOCopyKeyValToTmp(const char *szKey);

// The first line of "/tmp/<key>", at most cbValue - 1 bytes. 0, or -1 (also
// when something other than root's regular file lies there).
int TLIBCINFOGetKeyValFromTmp(const char *szKey, char *szValue, int cbValue);
