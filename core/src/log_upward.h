// The event log's calls into the SDK above core: the high-availability
// bridge (storage), which hands an entry to the pair's database or the other
// node, and the acting user's name (share). Declared here so that core sees
// no SDK header; the SDK defines them, and core links it for these only.
#pragma once

// 1 when high availability runs.
int TERVHAIsRunning();
// 1 write entries to the pair's database, 2 send them to the other node, 3
// both; 0 when the library cannot be reached.
int HANodeRoleGet();
int HALogMessageWrite(int logType, int level, const char *szSentence, const char *szUser);
int HALogMessageSend(int logType, int level, const char *szSentence, const char *szUser);

// The acting user's name, "SYSTEM" for root; never null.
const char *TERVUserCurrentNameGet();
