// The address of the domain's primary domain controller.
#include <cstdio>
#include <cstring>

#include "terv_domain.h"
#include "tlibc_check.h"
#include "tlibc_raii.h"
#include "win_domain_paths.h"

// Copies the first line of the controller file into szIP, cut at the first colon or line break,
// and returns 1. At most 15 characters pass, so szIP needs 16 bytes; an unreadable file or longer
// text gives -1.
int TERVWinGetPDCIP(char *szIP)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != szIP)) return -1;
    tlibc::File fp(fopen(TERV_WIN_PDC_IP, "r"));
    if (!fp) {
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return -1;
    }
    char line[256];
    if (fgets(line, sizeof line, fp.get()) == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_READ_FAILED);
        return -1;
    }
    line[strcspn(line, ":\r\n")] = '\0';
    const size_t len = strlen(line);
    if (len > 15) {
        TLIBC_ERR_SET(TLIBC_ERR_CODE_1100);
        return -1;
    }
    memcpy(szIP, line, len + 1);
    return 1;
}
