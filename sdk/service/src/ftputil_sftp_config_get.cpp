// The SFTP settings record, read in the parts asked for.
#include <syslog.h>

#include <cstdlib>
#include <cstring>

#include "ftp_keys.h"
#include "terv_ftp.h"
#include "tlibc_err.h"
#include "tlibc_szlist.h"

// Fills the caller's SFTP record from the FTP configuration and two key settings, taking just the
// parts named in the bit mask. The record must start zeroed or hold an earlier result, because the
// string and list already in it are freed before new ones take their place. A failed settings read
// empties the whole record and returns -1, while a failed chroot user read leaves a null list and
// still returns 0. TERVFTPSftpConfFree releases what the record owns.
int TERVFTPSftpConfGet(int parts, TERV_SFTP_CONF *pConf)
{
    if (pConf == nullptr) {
        syslog(LOG_ERR, "%s:%d bad parameters", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    if (parts & TERV_SFTP_CONF_SETTINGS) {
        TERV_FTP_CONF ftp;
        if (TERVFTPConfGet(&ftp) != 0) {
            syslog(LOG_ERR, "%s:%d Failed to get ftp config. " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
            TERVFTPSftpConfFree(pConf);
            return -1;
        }
        char port[16];
        const int havePort = FtpKeyRead("sftpPort", port, sizeof(port));
        if (havePort < 0) {
            syslog(LOG_ERR, "%s:%d Failed to get sftpPort of tervinfo.conf. " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
                   TLIBC_ERR_ARGS);
            TERVFTPSftpConfFree(pConf);
            return -1;
        }
        char run[256];
        pConf->enabled = FtpKeyRead("runsftp", run, sizeof(run)) == 1 && strcmp(run, "yes") == 0 ? 1 : 0;
        pConf->user_chroot = ftp.user_chroot;
        pConf->anonymous_login = ftp.anonymous_login;
        pConf->anonymous_chroot = ftp.anonymous_chroot;
        pConf->xfer_log = ftp.xfer_log;
        pConf->port = havePort == 1 ? atoi(port) : 0;
        // A missing key, "0" and text that does not start with a number all arrive here as 0, and
        // so become port 22.
        if (pConf->port == 0) pConf->port = 22;
        free(pConf->anonymous_root);
        pConf->anonymous_root = ftp.anonymous_root[0] != '\0' ? strdup(ftp.anonymous_root) : nullptr;
    }
    if (parts & TERV_SFTP_CONF_CHROOT_USERS) {
        TLIBCSzListFree(pConf->chroot_users);
        pConf->chroot_users = TLIBCSzListAlloc(512);
        if (pConf->chroot_users == nullptr) {
            syslog(LOG_ERR, "%s:%d Failed to malloc for list. " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
        } else if (TERVFTPChrootUserEnum(&pConf->chroot_users) < 0) {
            syslog(LOG_ERR, "%s:%d Failed to get chroot user list. " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
                   TLIBC_ERR_ARGS);
            TLIBCSzListFree(pConf->chroot_users);
            pConf->chroot_users = nullptr;
        }
    }
    return 0;
}

void TERVFTPSftpConfFree(TERV_SFTP_CONF *pConf)
{
    if (pConf == nullptr) return;
    free(pConf->anonymous_root);
    TLIBCSzListFree(pConf->chroot_users);
    // Zeroing drops the freed pointers, so the record can be filled again or released twice
    // without freeing the same memory twice.
    memset(pConf, 0, sizeof(*pConf));
}
