// Migration steps of the system's membership in a Windows or LDAP
// directory: the domain, the file service's interface list, the domain DNS
// server and the name-service switch.
#pragma once

// 1 when the model's defaults say "supportdomain" is "yes" (any case), else 0.
int UPDTIsSupportDomain(void);
// 1 when the Windows file service is in a domain ("domain" or "ads"), else 0
// (also when the Samba configuration cannot be read; logged).
int UPDTIsDomainEnabled(void);

// Leaves the domain for the workgroup "WorkGroup" when the model no longer
// supports domains but the file service is in one.
int MigrateCheckDomainConf(void);

// Drops interfaces that no longer exist from the file service's interface
// list.
int MigrateCheckWinsAdvConf(void);

// Makes "domain_dns" the only static DNS server and removes the key.
int UpdateDomainDNS(void);

// Points the name-service switch at LDAP or winbind again, after the
// directory the system is bound to.
int UpdateNsswitchConf(void);
