// The Apple file service: its transports, whether it runs, and the Time
// Machine share.
#pragma once

#define TERV_AFPD_CONF "/usr/terv/etc/afpd.conf"
#define TERV_AFPD_PID_FILE "/var/run/afpd.pid"

// Bit 0x1 AFP over TCP, 0x2 over AppleTalk; -1 on failure.
int TERVAFPQueryNetwork();
int TERVAFPIsRunning();
// 1 with the share's name in the buffer, 0 when none is set, -1.
int TERVAFPTimeMachineGet(char *szBuf, int cbBuf);
// With an old name, acts only when it is the current Time Machine share.
int TERVAFPTimeMachineSet(const char *szOldName, const char *szNewName);
int TERVAFPTimeMachineDel(const char *szName);
