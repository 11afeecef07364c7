// The network backup service.
#pragma once

// 1 when network backup is enabled, else 0.
int TERVNetbkpIsEnabled();
// 1 stop, 2 start. 0, or -1.
int TERVNetbkpService(int action);
