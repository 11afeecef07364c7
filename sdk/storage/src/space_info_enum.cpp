#include "terv_space.h"
#include "tlibc_err.h"

// Not built yet: fails, so callers take their failure path.
int TERVSpaceInfoEnum(const SPACE_FILTER *, SPACE_INFO **)
{
    TLIBC_ERR_SET(TLIBC_ERR_FAILED);
    return -1;
}

int TERVSpaceInfoEnumByType(int spaceTypeMask, SPACE_INFO **ppList)
{
    SPACE_FILTER filter{};
    filter.pSpaceTypeMask = &spaceTypeMask;
    return TERVSpaceInfoEnum(&filter, ppList);
}
