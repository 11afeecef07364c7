// Migration steps of files that other packages own: the web server's
// certificate and sites, VPN client profiles, IPsec folders, package start
// scripts and the mail package's settings.
#pragma once

int UpdateSSLInterCert(void);
int UpdateApacheAltPortConf(void);
int UpdatePackageRcScripts(void);
int UpdateBackupMailPackageConf(void);
int UpdateIPSecDirs(void);
int UpdateOpenVPNClientConf(void);
