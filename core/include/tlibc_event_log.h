// The system event log: sentences from the language's events file, sent to
// the local log daemon's socket "/var/run/syslog" and, on a high-availability
// pair, forwarded to the other node or the pair's log database.
#pragma once

#include <ctime>

// Levels: 1 information, 2 warning, 3 error. Log types and their tags:
// 1 and 2 "System", 3 "Connection", 4 "CurrentConnection", 5 "Backup",
// 6 "UsbCopy", 7 "NetworkBackup"; any other type has an empty tag.

// One entry for the socket writer.
struct TERV_SYSLOG_RECORD {
    int facility;   // always 1
    int severity;   // 6, 4, 3 for the levels; -1 for any other
    char *time;     // local time "%Y-%m-%dT%H:%M:%S"
    char *host;     // not sent
    char *tag;
    char *message;  // "user:\tsentence"
};

// The sentence of the event in the language's events file, "@1" to "@4"
// replaced by the details that are neither null nor empty. A new heap text
// for the caller to free, or null (unknown event, empty sentence, no file).
// Texts are cached for the whole process by identifier.
char *TERVLogEventTextGet(unsigned int uEventId, const char *szLang, const char *szDetail1,
                          const char *szDetail2, const char *szDetail3, const char *szDetail4);

// The local time as "%Y/%m/%d %H:%M:%S" in a static buffer that the next
// call overwrites.
char *TERVLogTimeStr(time_t t);

// Sends "<priority>time tag user:\tsentence" in one 1024-byte zero-padded
// frame to "/var/run/syslog". 0 or -1.
int TERVLogSyslogSend(int logType, int level, const char *szEventText);
// Writes the record's frame, all 1024 bytes, to the connected socket. 0 or -1.
int TERVLogSyslogSocketWrite(int sock, const TERV_SYSLOG_RECORD *pRecord);

// Writes one event-log entry. A null detail leaves its placeholder in the
// sentence; an empty one shows as a blank. 0, or -1 when the sentence is
// unknown or sending or forwarding failed.
int TERVLogSet1(int logType, int level, unsigned int uEventId, const char *szDetail1, const char *szDetail2,
                const char *szDetail3, const char *szDetail4);
