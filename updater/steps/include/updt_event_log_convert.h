// Conversion of the old event log record files under "/var/log" into the
// text logs under "/var/log/tervlog".
#pragma once

#include <cstddef>
#include <cstdio>

// Writes one old record body (what follows its length field) to the stream
// as "level\ttime\tuser:\tsentence\n". A body that does not hold its texts,
// or whose event has no sentence, writes nothing. Always 0.
int UpdateLogConvertFile(FILE *pOut, const unsigned char *pRecord, size_t cbRecord);

// Converts each old log file that exists and removes it. 0, or -1 when
// "/var/log/tervlog" cannot be made.
int UpdateSyslogToLogDir(void);
