// The cache of shares valid for domain users.
#pragma once

// Drops the cache so that it is rebuilt from the running Samba. 0, or -1.
int TERVWinDomainValidShareCacheClear();
