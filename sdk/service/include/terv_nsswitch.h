// The name service switch "/etc/nsswitch.conf": which services the system
// library asks for users, shadow entries and groups.
#pragma once

#define TERV_NSSWITCH_FILE "/etc/nsswitch.conf"
#define TERV_NSSWITCH_DEFAULTS_FILE "/etc.defaults/nsswitch.conf"

// add 1: the service joins the database's line (at its end) unless listed;
// add 0: it leaves it; other values change nothing. 0 or -1.
int TERVLDAPNSSSet(const char *szDatabase, const char *szService, int add);

// Lists "ldap" (or "winbind") for passwd, shadow and group, or removes it;
// enabling leaves both services listed, the enabled one first. 0 or -1.
int TERVLDAPNSSwitchSet(int enable);
int TERVWinNSSwitchSet(int enable);
