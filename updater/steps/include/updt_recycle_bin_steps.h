// Migration step of the recycle bins.
#pragma once

// Moves the old global recycle-bin switch onto the shares. 0, or -1 (logged).
int UpdateRecycleBinConf(void);
