// The Samba and Kerberos tools the domain code runs.
#pragma once

#define TERV_NET_TOOL "/usr/terv/bin/net"
#define TERV_NMBLOOKUP_TOOL "/usr/terv/bin/nmblookup"
#define TERV_KINIT_TOOL "/usr/terv/sbin/kinit"
#define TERV_SYNC_DC_TIME_TOOL "/usr/terv/bin/tervsyncdctime"
