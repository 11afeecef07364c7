// Recycle bins: the folder "#recycle" at the top of a share, and in each
// user's home of the "homes" share.
#pragma once

#define TERV_RECYCLE_NAME "#recycle"

// 1 when the absolute path lies in a recycle folder, else 0 (0x0D00 for a
// path that is not absolute or lies in no share).
int TERVShareIsShareRecycle(const char *szPath);
