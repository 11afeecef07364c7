// The files that programs watching an update read: progress, message and log.
#pragma once

#include "tlibc_tmp_names.h"

#define UPDT_PROGRESS_FILE TLIBC_TMP_UPDATE_PROGRESS
#define UPDT_PROGRESS_LOCK_FILE TLIBC_TMP_UPDATE_PROGRESS_LOCK
// A status file's lock: "<file>.lock" beside it.
#define UPDT_STATUS_LOCK_SUFFIX ".lock"
#define UPDT_MESSAGE_FILE TLIBC_TMP_UPDATE_MESSAGE
#define UPDT_LOG_FILE "/var/log/tervupdate.log"

// The one key of the message file, and the line format it is written with.
#define UPDT_MESSAGE_KEY "extramsg"
#define UPDT_MESSAGE_FORMAT "%s=\"%s\"\n"

// Writes the text at the start of a small status file, in place, under an
// exclusive flock of its lock file "<path>.lock", which no one but root (or
// the caller) can open. 0 written, -1 cannot open or create, -2 lock not had,
// -3 write failed. With retry set a held lock is tried 20 more times before
// giving up.
int UPDTStatusFileWrite(const char *path, const char *text, int retry);

// Writes "<stage>:<value>:      " to the progress file; best effort.
void UPDTProgressSet(char stage, int value);

// Empties the log when it is larger than 10000 bytes.
void UPDTLogTruncate();

// Appends "<local time>\t<text>" and a newline to the log; null does nothing.
void UPDTLogAppend(const char *text);
