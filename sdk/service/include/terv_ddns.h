// The dynamic-DNS client: the provider sections of its configuration file
// and its daemon.
#pragma once

#define TERV_DDNS_CONF_FILE "/etc/ddns.conf"

// One section name of the DDNS configuration file.
struct TERV_DDNS_SECTION {
    char name[16];  // cut to 15 characters
    TERV_DDNS_SECTION *next;
};

// Puts a node for every section of the file in front of the list, so the
// list runs from the last section to the first. The number of nodes, or -1
// with the list as it came.
int TERVDDNSEnumSection(const char *szFile, TERV_DDNS_SECTION **ppList);
void TERVDDNSSectionListFree(TERV_DDNS_SECTION *pList);

// Action 1 stop, 2 start, 3 restart, 4 reload. 1 done; 0 for a stop or a
// reload while the daemon does not run; -1 when the last command failed.
int TERVServiceDDNSDaemonAction(int action);
