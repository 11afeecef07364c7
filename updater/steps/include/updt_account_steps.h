// Migration steps of the accounts for outside services: the notification
// mail password, the SMS provider settings and the DDNS sections.
#pragma once

// The plain "eventpass" becomes its scrambled form "eventpasscrypted".
int UpdateEventPassToCrypted(void);

// Re-encode the stored notification mail and SMS passwords from the old
// scrambled form into the current one.
int UpdateEventPassCrypt(void);
int UpdateSMSPasswdCrypt(void);

// Turns on the heartbeat of the DDNS section "Tervalon". Never fails.
int UpdateDDNSHeartbeat(void);

// Moves the DNSPod section from its international provider identifier to
// its China one. Never fails.
int UpdateDDNSConfDNSPod(void);

// Drops the removed SMS provider "Orange" and falls back to "clickatell"
// where it was chosen.
int UpdateSMSProvider(void);

// Scrambles the plain password of every DDNS section; one that does not fit
// the scrambled form stays plain. Never fails.
int UpdateDDNSPasswd(void);
