// File-index and media-index queues. The indexing daemons live outside this
// library; it tells them what changed. Each share with a file index has a
// database and a queue in its metadata folder, and the file-index daemon
// hears of new and removed indexes over its socket. The media daemon reads
// one spool queue and is woken by a signal. Paths a daemon must not see
// (metadata folders, recycle bins, homes without a personal library) are
// never queued.
#pragma once

#include "tlibc_tmp_names.h"

// Events of the file-index queue (TERVIndexFindexAdd); paths are written
// relative to the share folder.
enum {
    TERV_FINDEX_COPIED = 1,      // "a:path"
    TERV_FINDEX_CLEANED = 2,     // "d:path"
    TERV_FINDEX_MOVED_IN = 3,    // "A:path", also out of a recycle bin
    TERV_FINDEX_RENAMED = 4,     // "N:new:previous"
    TERV_FINDEX_UPDATED = 5,     // "U:path"
    TERV_FINDEX_REMOVED = 6,     // "D:path", also into a recycle bin
    TERV_FINDEX_NOTHING = 7,     // nothing is written
    TERV_FINDEX_REBUILD = 8,     // "R:", once while one waits
};

// Events of the media queue (TERVIndexAdd); paths are absolute.
enum {
    TERV_INDEX_FILE_ADDED = 1,       // "a:path"
    TERV_INDEX_FILE_REMOVED = 2,     // "d:path"
    TERV_INDEX_FOLDER_ADDED = 3,     // "A:path"
    TERV_INDEX_FILE_RENAMED = 4,     // "n:new:previous"
    TERV_INDEX_FOLDER_REMOVED = 7,   // "D:path"
    TERV_INDEX_O_UPPER = 8,          // "O:path"
    TERV_INDEX_O_LOWER = 9,          // "o:path"
    TERV_INDEX_RESCAN = 10,          // "R:path", once while one waits
    TERV_INDEX_FOLDER_RENAMED = 11,  // "N:new:previous"
};

// Events of the notice to the file-index daemon.
enum {
    TERV_FINDEX_NOTIFY_CREATED = 0,   // the share's index was (re)created
    TERV_FINDEX_NOTIFY_REMOVING = 1,  // the share's index is about to go
};

#define TERV_FINDEX_DB_NAME "TERV@.fileindexdb"
#define TERV_FINDEX_QUEUE_NAME "TERV@file_index_queue"
#define TERV_FINDEX_SOCKET TLIBC_TMP_FILE_INDEX_SOCKET
#define TERV_FINDEX_SCHEMA "/usr/terv/etc.defaults/fileindex.sql"
#define TERV_INDEX_QUEUE "/var/spool/terv_indexing_queue"
#define TERV_INDEX_PID_FILE "/var/run/tervindexd.pid"
#define TERV_INDEX_MARKER TLIBC_TMP_INDEX_MARKER

// enable 1 creates the share's index database and queues a rebuild; any
// other value removes database and queue. 0 or -1 (0x0D00, 0xD100 no file
// index on this system, the share's errors; a share on a USB or eSATA disk
// gets none).
int TERVShareFindexSet(int enable, const char *szName);
// Tells the file-index daemon; 0, or -1 (0xD100, 0x0900 no daemon, 0x0B00,
// 0x0A00, or its negative answer).
int TERVIndexFindexNotify(const char *szName, int event);
// 1 when the volume of the share's database has more than 10 MiB less one
// byte free for users, 0 when not, -1 on failure (0x0D00, 0x8300).
int TERVIndexFindexIsSpaceEnough(const char *szSharePath);
// 1 when the share holding the path has a file index, else 0.
int TERVIndexFindexIsEnabled(const char *szPath);
// Queues one file-index line (szPath2: the previous path of a rename).
// Never fails its caller; a line not queued leaves the error state.
void TERVIndexFindexAdd(const char *szPath, const char *szPath2, int event);

// Queues one media line by the path rules; the result is the writer's (0 or
// -1) when a line was written, and means nothing when the event was
// dropped. With an origin text each line begins with "origin:flag:".
int TERVIndexAddEx(const char *szPath, const char *szPath2, int event, const char *szOrigin, int originFlag);
int TERVIndexAdd(const char *szPath, const char *szPath2, int event);
// TERVIndexAdd without a second path; event 2 is stored as 7.
int TERVIndexDelete(const char *szPath, int event);
// 1 when the system indexes media, else 0.
int TERVIndexIsMediaSupported();
