// The FTP settings record, and the single switches read from the settings file.
#include <strings.h>
#include <syslog.h>

#include <cstdlib>
#include <cstring>

#include "ftp_keys.h"
#include "terv_ftp.h"
#include "tlibc_err.h"
#include "tlibc_file_key_value.h"

// Reads the FTP settings from TLIBC_INFO_FILE, either into one record or as single values.
// FtpKeyRead is the base of all the readers and folds an empty value into "missing"; FtpKeyIsYes
// and ReadInt build on it, and TERVFTPConfGet combines them. The buffer is emptied before the
// read, so it holds a valid string even when the key is missing.
int FtpKeyRead(const char *szKey, char *szBuf, int cbBuf)
{
    szBuf[0] = '\0';
    const int ret = TLIBCFileGetKeyValue(TLIBC_INFO_FILE, szKey, szBuf, cbBuf, 0);
    if (ret < 0) return -1;
    return ret > 0 && szBuf[0] != '\0' ? 1 : 0;
}

int FtpKeyIsYes(const char *szKey)
{
    char buf[256];
    const int ret = FtpKeyRead(szKey, buf, sizeof(buf));
    if (ret <= 0) return ret;
    return strcasecmp(buf, "yes") == 0 ? 1 : 0;
}

namespace {

// Gives 0 when "runftpd" is not "yes" or "ftpenablessl" has an unknown value. If "ftpenablessl" is
// missing, "ftponlyssl" decides between 2 and 3.
int SslMode()
{
    char buf[256];
    if (FtpKeyIsYes("runftpd") != 1) return 0;
    if (FtpKeyRead("ftpenablessl", buf, sizeof(buf)) == 1) {
        if (strcasecmp(buf, "nosecure") == 0) return 1;
        if (strcasecmp(buf, "onlysecure") == 0) return 2;
        if (strcasecmp(buf, "both") == 0) return 3;
        return 0;
    }
    return FtpKeyIsYes("ftponlyssl") == 1 ? 2 : 3;
}

// Reads one number or flag of the record; false when the file cannot be read.
bool ReadInt(const char *key, int *out, bool flag, bool isLong = false)
{
    char buf[256];
    const int ret = FtpKeyRead(key, buf, sizeof(buf));
    if (ret < 0) return false;
    if (ret == 0) {
        *out = 0;
    } else if (flag) {
        *out = strcasecmp(buf, "yes") == 0 ? 1 : 0;
    } else {
        *out = isLong ? static_cast<int>(strtol(buf, nullptr, 10)) : atoi(buf);
    }
    return true;
}

}  // namespace

// The record is cleared first and filled step by step, so after -1 it may be partly filled and
// should not be used. Missing numbers and flags become 0.
int TERVFTPConfGet(TERV_FTP_CONF *pConf)
{
    if (pConf == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    memset(pConf, 0, sizeof(*pConf));
    if (FtpKeyRead("ftpport", pConf->port, sizeof(pConf->port)) < 0) return -1;
    if (pConf->port[0] == '\0') strcpy(pConf->port, "21");
    if (!ReadInt("ftp_trans_ext_ip", &pConf->ext_ip, true) || !ReadInt("ftpflowcontrol", &pConf->flow_control, true) ||
        !ReadInt("ftpmaxuploadrate", &pConf->max_upload_rate, false, true) ||
        !ReadInt("ftpmaxdownloadrate", &pConf->max_download_rate, false, true) ||
        !ReadInt("ftpanonymouslogin", &pConf->anonymous_login, true) ||
        !ReadInt("ftpanonymouschroot", &pConf->anonymous_chroot, true)) {
        return -1;
    }
    if (FtpKeyRead("ftpanonymousroot", pConf->anonymous_root, sizeof(pConf->anonymous_root)) < 0) return -1;
    if (!ReadInt("ftplowport", &pConf->pasv_low_port, false) || !ReadInt("ftphighport", &pConf->pasv_high_port, false)) {
        return -1;
    }
    pConf->ssl_mode = SslMode();
    if (!ReadInt("ftpsupportutf8", &pConf->utf8, true) || !ReadInt("ftpmaxconnperip", &pConf->max_conn_per_ip, false) ||
        !ReadInt("ftpxferlog", &pConf->xfer_log, true)) {
        return -1;
    }
    char buf[256];
    const int fxp = FtpKeyRead("ftp_enable_fxp", buf, sizeof(buf));
    if (fxp < 0) return -1;
    // Only lowercase "yes" counts here, while the flags read through ReadInt ignore case.
    pConf->fxp = fxp == 1 && strcmp(buf, "yes") == 0 ? 1 : 0;
    if (!ReadInt("ftpUserChroot", &pConf->user_chroot, true)) return -1;
    return 0;
}

int TERVFTPTimeoutGet()
{
    char buf[16];
    if (FtpKeyRead("ftptimeout", buf, sizeof(buf)) != 1) return 300;
    const int value = atoi(buf);
    // "600" is kept; "0", "9000" and non-numeric text, which atoi turns into 0, are logged and
    // give 300. The setting itself is not changed.
    if (value >= 1 && value <= 7200) return value;
    syslog(LOG_ERR, "%s:%d FTP timeout setting %d is out of range, set it to default value to run ftpd.", TLIBC_SRC_FILE,
           __LINE__, value);
    return 300;
}

int TERVFTPUmaskIsEnabled()
{
    // A failed read is reported as 0, so callers never see -1.
    return FtpKeyIsYes("ftp_enable_umask") == 1 ? 1 : 0;
}

int TERVFTPAsciiModeIsEnabled()
{
    return FtpKeyIsYes("ftp_enable_ascii_mode") == 1 ? 1 : 0;
}

int TERVFTPFipsIsEnabled()
{
    // Here -1 for an unreadable file does reach the caller, so test for 1 and not just for
    // non-zero.
    return FtpKeyIsYes("ftp_enable_fips");
}
