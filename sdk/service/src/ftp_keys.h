// Key reads of "/etc/tervinfo.conf" shared by the FTP and SFTP settings.
#pragma once

// The key's value into the buffer: 1 when present, 0 when missing or empty,
// -1 when the file cannot be read.
int FtpKeyRead(const char *szKey, char *szBuf, int cbBuf);
// 1 when the key's value is "yes" in any case, 0 otherwise or when missing;
// -1 when the file cannot be read.
int FtpKeyIsYes(const char *szKey);
