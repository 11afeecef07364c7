// Bridge to the high-availability library of the platform,
// "/usr/terv/tervha/lib/libtervha.so", loaded on demand. Single-threaded:
// the handle and its reference count are unguarded process-wide state.
#pragma once

// The loaded library (null while not loaded) and the references taken by
// TERVHADlInit and not yet dropped by TERVHADlClose.
extern void *gHADLHandle;
extern int gHADLHandleRef;

// 1 when high availability runs: "/tmp/.ha.running", else not when
// "/tmp/.ha.not.running", else "support_ha" (defaults) and "runha" (settings)
// both "yes". Otherwise "/tmp/.ha.not.running" is created and 0 returned.
int TERVHAIsRunning();

// 0 with one reference taken; -2 when high availability does not run; -1
// when the library does not load or its "HAEnvPathInit" fails.
int TERVHADlInit();
// 0 with *ppFunc set (null when the library lacks the symbol) and one
// reference taken; -2 when high availability does not run; -1 on failure
// (0x0D00 for a null argument).
int TERVHADlGetFP(const char *szSymbol, void **ppFunc);
// Drops one reference; unloads the library when none is left.
void TERVHADlClose();

// 1 when high availability runs and this process is one of the storage web
// handlers whose library calls run at raised priority.
int TERVHAIsBoostedProcess();
// 1 with the process's nice value and I/O priority; 0 with 0x0D00.
int TERVHAGetPriority(int *pNice, int *pIoPriority);
// Sets both; the result of the I/O-priority call.
int TERVHASetPriority(int nice, int ioPriority);

// Wrappers of the library's functions, same arguments and results. When the
// function cannot be reached: -1 (HANodeRoleGet and TERVHAGetPartitionSize 0).
int HAGetHeartbeatIF(char *szBuf, int cbBuf);
// 1 write event-log entries to the pair's database, 2 send them to the
// other node, 3 both.
int HANodeRoleGet();
int HALogMessageSend(int logType, int level, const char *szSentence, const char *szUser);
int HALogMessageWrite(int logType, int level, const char *szSentence, const char *szUser);
int TERVDrbdNameGet(const char *szSpacePath, char *szBuf, int cbBuf);
int TERVHASpaceCreate(const char *szSpacePath, const char *szDevice);
int TERVHASpaceDelete(const char *szSpacePath);
int TERVHASpaceExpandResize(const char *szSpacePath, const char *szDevice);
// Sectors of 512 bytes the partition (0 the whole disk) must have to match
// the peer; 0 when the library has no size.
unsigned long long TERVHAGetPartitionSize(const char *szDiskPath, int partition);
