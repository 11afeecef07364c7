// The share map of external disks, the Samba configuration writer and the
// small helpers they share.
#pragma once

#include <cstddef>

#include "terv_share_db.h"

#define TERV_SHARE_MAP "/usr/terv/etc/share_right.map"
#define TERV_SMB_CONF_TMP "/usr/terv/etc/smb.conf.tmp"

// Writes the smb.conf settings of the share known in the map as szName
// (pShare: its current state, its name the new one after a rename; szGuid:
// the disk's identifier, or null to look it up). 0 (also when the share
// needs no entry), or -1.
int TERVShareMapSet(const char *szName, const TERV_SHARE *pShare, const char *szGuid);
// A new record from the map entry of a name or identifier: 1; 2 (0x1300)
// when the share database holds that share already; 0 when the map has no
// usable entry; -1.
int TERVShareMapGet(const char *szKey, TERV_SHARE **ppShare);

// "guest ok" and "writeable" of an access type. 0, or -1 (0x0D00, 0xB600).
int ShareFTypeSetToConf(int fType, char *szGuestOk, char *szWriteable, int cbGuestOk, int cbWriteable);
// Rewrites the comma-separated list in place without repeated names: 1;
// 0 for an empty list; -1.
int RemoveSameUsers(char *szUserList);

// Rewrites smb.conf from the database; the caller holds the "smb" lock
// exclusive. 0, or -1 (smb.conf unchanged unless the sync time failed).
int TERVShareDBDump(TERV_SHARE_DB *pDb);
