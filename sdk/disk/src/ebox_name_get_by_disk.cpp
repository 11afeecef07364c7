// The expansion unit that lists a disk, and the disk's position in it.
#include <cstdio>
#include <cstring>

#include "terv_ebox.h"
#include "tlibc_err.h"

int TERVEBoxNameGetByDisk(const char *szDisk, char *szName, int size)
{
    if (szDisk == nullptr || szName == nullptr || size <= 0 || !TERVEBoxIsSupported()) return -1;
    EBOX_HOST_INFO *units = nullptr;
    int count = TERVEBoxHostInfoEnum(&units);
    int position = -1;
    // With no unit the list may hold unmerged hosts: not units to look in.
    for (EBOX_HOST_INFO *unit = count > 0 ? units : nullptr; unit != nullptr && position < 0; unit = unit->next) {
        int i = unit->disks != nullptr ? TLIBCSzListFind(unit->disks, szDisk) : -1;
        if (i < 0) continue;
        const char *model = unit->handle.ops.UniqueGet != nullptr ? unit->handle.ops.UniqueGet(&unit->handle) : "Unknown";
        char name[32];
        snprintf(name, sizeof(name), "%s-%u", model, static_cast<unsigned>(unit->unitSeq));
        const char *shown = strncmp(name, "Tervalon-", 9) == 0 ? name + 9 : name;
        snprintf(szName, static_cast<size_t>(size), "%s", shown);
        position = i;
    }
    TERVEBoxHostInfoFree(units);
    return position;
}
