#include "terv_domain_cache.h"
#include "tlibc_err.h"

// Not built yet: fails rather than pretend the cache was cleared.
int TERVWinDomainValidShareCacheClear()
{
    TLIBC_ERR_SET(TLIBC_ERR_FAILED);
    return -1;
}
