// The reload of every file service (AFP, Samba, FTP, NFS, SFTP).
#pragma once

// The result mask of TLIBNetService, or -1.
int TERVServiceFileServicesReload();
