// Btree database files through Berkeley DB's 1.85 interface. Keys are stored
// as given; values are scrambled on the way in and out. Keys beginning with
// "#" are meta records.
#pragma once

#include <db_185.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <ctime>

struct TLIB_SZLIST;

// Cursor steps.
enum : int {
    TLIBC_BDB_CURSOR_SEEK = 1,   // at the key held in the key buffer (or the next one)
    TLIBC_BDB_CURSOR_FIRST = 2,
    TLIBC_BDB_CURSOR_LAST = 3,
    TLIBC_BDB_CURSOR_NEXT = 4,
    TLIBC_BDB_CURSOR_PREV = 5,
};

struct TLIB_BDB {
    DB *db;
    int cursorStep;
};

// Opens (with O_CREAT: creates) a btree file; fDuplicates 1 lets keys
// repeat. A file that is not a database is removed (0xB100). Null on failure.
TLIB_BDB *TLIBCBdbOpen(const char *szPath, int openFlags, int fDuplicates);
namespace tlibc {
// As TLIBCBdbOpen, for a file that holds a secret: root's file is made and
// kept 0600, so another caller's open fails with 0x0300.
TLIB_BDB *BdbOpenSecret(const char *szPath, int openFlags, int fDuplicates);
}  // namespace tlibc
int TLIBCBdbClose(TLIB_BDB *pDb);

// Buffers handed to Get and CursorGet are heap blocks that grow as needed
// (null and 0 to start); the size becomes the record's length. Free them
// with TLIBCBdbDataFree.
int TLIBCBdbGet(TLIB_BDB *pDb, const void *pKey, size_t cbKey, void **ppData, size_t *pcbData);
void TLIBCBdbDataFree(void *pData);
// A "#" key replaces all its records, also with duplicates.
int TLIBCBdbSet(TLIB_BDB *pDb, const void *pKey, size_t cbKey, const void *pData, size_t cbData);
int TLIBCBdbDelete(TLIB_BDB *pDb, const void *pKey, size_t cbKey);

int TLIBCBdbCursorSetType(TLIB_BDB *pDb, int step);
// One step of the cursor; the step does not advance by itself. With
// fSkipMeta 1 "#" keys are passed over (first goes on as next, last as
// previous, a seek as next). -1 with 0xB500 at the end.
int TLIBCBdbCursorGet(TLIB_BDB *pDb, void **ppKey, size_t *pcbKey, void **ppData, size_t *pcbData,
                      int fSkipMeta);

int TLIBCBdbDbtSet(DBT *pDbt, void *pData, size_t cbData);
int TLIBCBdbDbtCopyout(const DBT *pDbt, void **ppData, size_t *pcbData, int fDecode);
// The value scrambler (its own inverse): writes the descriptor's bytes
// transformed into ppData, a buffer of *pcbData bytes, and sets *pcbData to
// their count.
int TLIBCBdbDbtEncode(const DBT *pDbt, void *ppData, size_t *pcbData);

// Meta records. The times and the marker are 4-byte values.
int TLIBCBdbConfSyncTimeSet(TLIB_BDB *pDb, time_t syncTime);
int TLIBCBdbConfSyncTimeGet(TLIB_BDB *pDb, void **ppData);
int TLIBCBdbIsNeedToRebuild(TLIB_BDB *pDb, time_t syncTime);
int TLIBCBdbFileSyncTimeSet(TLIB_BDB *pDb, const char *szFileName);
int TLIBCBdbDeprecatedSet(TLIB_BDB *pDb, int value);
int TLIBCBdbDeprecatedGet(TLIB_BDB *pDb);

namespace tlibc {
// What a database knows of the source it was built from: the status of the
// descriptor about to be read (or just written from the database) and the
// clock then. Whole seconds miss a change made in the second of a build.
struct BdbSourceStamp {
    timespec mtime{};
    timespec ctime{};
    off_t size = 0;
    ino_t ino = 0;
    time_t clock = 0;
    bool written = false;  // the database wrote the file itself
};
// The stamp of the open descriptor, taken before its read. False (0x2700,
// errno kept) when its status cannot be read.
bool BdbSourceStampTake(int fd, BdbSourceStamp *stamp, bool written = false);
// Stores the stamp: its modification second as "#TERV@SYNC@TIME" and the
// whole under a meta key of its own. 0, or -1.
int BdbSourceStampSet(TLIB_BDB *pDb, const BdbSourceStamp &stamp);
// Whether the source, as it is now, needs a rebuild: 0 when its status
// equals the stamp's and it changed two seconds or more before the stamp's
// clock (a change within them may keep the status) or the database wrote it;
// 1 otherwise, also when the file holds the sync time and no stamp; -1 when
// the sync time cannot be read (as TLIBCBdbIsNeedToRebuild).
int BdbSourceNeedsRebuild(TLIB_BDB *pDb, const struct stat &source);
}  // namespace tlibc

// The key of a name looked up without regard to case: "#" when fMeta, the
// upper-cased name and its NUL, in a growable buffer as for Get. Every writer
// and reader of such records builds its keys here. The key length, or -1.
int TLIBCBdbNameKeyGet(const char *szName, int fMeta, char **ppKey, size_t *pcbKey);

// Stores a string list's ListDB form under the key of its name.
int TLIBCListDBWrite(TLIB_BDB *pDb, const char *szName, const TLIB_SZLIST *pList, int fMeta);
int TLIBCListDBSet(TLIB_BDB *pDb, const char *szName, const TLIB_SZLIST *pList);
