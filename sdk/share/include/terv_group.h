// Groups of the system.
#pragma once

// Makes the joined domain's administrator groups Samba's "admin users" (an
// empty value outside a domain). 0, or -1.
int TERVGroupAddDomainAdminGrp();
