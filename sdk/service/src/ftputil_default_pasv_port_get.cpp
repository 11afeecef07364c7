// The FTP passive port range the settings give by default.
#include <cstdlib>

#include "terv_ftp.h"
#include "tlibc_err.h"
#include "tlibc_file_key_value.h"

int TERVFTPDefaultPasvPortGet(int *ports)
{
    if (ports == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    char buf[16] = "";
    int maxServices = 128;
    if (TLIBCFileGetKeyValue(TLIBC_INFO_DEFAULTS_FILE, "maxservices", buf, sizeof(buf), 0) > 0 && buf[0] != '\0') {
        maxServices = atoi(buf);
    }
    // Two passive ports for every 32 services.
    ports[0] = 55536;
    ports[1] = 55535 + 2 * (maxServices / 32);
    return 0;
}
