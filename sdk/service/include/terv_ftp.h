// FTP and SFTP settings of "/etc/tervinfo.conf", the chroot users, and the
// FTP switch and SFTP service control.
#pragma once

struct TLIB_SZLIST;

#define TERV_FTP_CHROOT_CONF "/usr/terv/etc/ftpchroot.conf"

struct TERV_FTP_CONF {
    char port[8];
    char anonymous_root[492];
    int ext_ip;
    int flow_control;
    int max_upload_rate;
    int max_download_rate;
    int anonymous_login;
    int anonymous_chroot;
    int pasv_low_port;
    int pasv_high_port;
    int ssl_mode;  // 0 FTP off, 1 plain only, 2 TLS only, 3 both
    int utf8;
    int max_conn_per_ip;
    int xfer_log;
    int fxp;
    int user_chroot;
};

struct TERV_SFTP_CONF {
    int enabled;
    int user_chroot;
    int anonymous_login;
    int anonymous_chroot;
    int xfer_log;
    int port;
    char *anonymous_root;       // owned, or null
    TLIB_SZLIST *chroot_users;  // owned, or null
};

// Parts of TERVFTPSftpConfGet.
enum : int {
    TERV_SFTP_CONF_SETTINGS = 1,
    TERV_SFTP_CONF_CHROOT_USERS = 2,
};

// Actions of TERVFTPSftpService.
enum : int {
    TERV_SFTP_RELOAD = 0,
    TERV_SFTP_START = 1,
    TERV_SFTP_STOP = 2,
    TERV_SFTP_RESTART = 3,
};

int TERVFTPConfGet(TERV_FTP_CONF *pConf);
// Control-connection time-out in seconds, 1..7200 (300 by default).
int TERVFTPTimeoutGet();
int TERVFTPUmaskIsEnabled();
int TERVFTPAsciiModeIsEnabled();
int TERVFTPFipsIsEnabled();
// ports[0] low, ports[1] high. 0, or -1 for a null array.
int TERVFTPDefaultPasvPortGet(int *ports);
// Appends the chroot users to the list. Their number, 0 without the file, -1.
int TERVFTPChrootUserEnum(TLIB_SZLIST **ppList);
int TERVFTPSftpConfGet(int parts, TERV_SFTP_CONF *pConf);
void TERVFTPSftpConfFree(TERV_SFTP_CONF *pConf);
int TERVFTPSftpService(int action);
int TERVFTPSftpIsRunning();

int TERVServiceFTPEnable(int on);
int TERVServiceFTPIsEnabled();
int TERVServiceFTPIsRunning();
int TERVServiceFTPStatusGet();
