#include "terv_share_set.h"
#include "tlibc_err.h"

// Not built yet: fails rather than pretend the record was stored.
int TERVShareSet(const char *, TERV_SHARE *, const TERV_COPY_OPTS *)
{
    TLIBC_ERR_SET(TLIBC_ERR_FAILED);
    return -1;
}
