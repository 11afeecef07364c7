// The machine's memory figures from "/proc/meminfo".
#pragma once

// KiB.
struct TERV_MEM_INFO {
    unsigned long memTotal;
    unsigned long memFree;
    unsigned long buffers;
    unsigned long cached;
};

// 0 with the figures of the first four lines, each read at its position
// (MemTotal, MemFree, Buffers, Cached): a figure whose line stands elsewhere
// keeps the caller's value. -1 on failure.
int TERVSystemMemInfoGet(TERV_MEM_INFO *pInfo);
