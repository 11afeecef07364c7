// Migration step of the folder-based network backup destinations.
#pragma once

// Puts an empty ".MetaUpdate" (mode 0777) into every backed-up folder that
// the archive database of a destination in a share lists. Failures of a
// share or a row are only logged: 0, or -1 when the shares cannot be listed.
int UpdateFolderBackupMeta(void);
int UpdateFolderBaseMetadata(void);
