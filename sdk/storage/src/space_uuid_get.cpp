#include "terv_space.h"
#include "tlibc_err.h"

// Placeholder until the volume-group and array records are built.
char *TERVSpaceUUIDGet(const SPACE_INFO *)
{
    TLIBC_ERR_SET(TLIBC_ERR_NO_OPERATION);
    return nullptr;
}
