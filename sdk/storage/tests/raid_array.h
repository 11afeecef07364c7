// An md array record with its members in the given order, for tests.
#pragma once

#include <cstdio>
#include <initializer_list>

#include "terv_raid.h"

inline RAID_INFO *TestArray(const char *path, const char *uuid, std::initializer_list<const char *> members)
{
    RAID_INFO *raid = TERVRaidInfoAlloc();
    snprintf(raid->szPath, sizeof(raid->szPath), "%s", path);
    snprintf(raid->szUUID, sizeof(raid->szUUID), "%s", uuid);
    RAID_DISK_LIST **tail = &raid->pDiskList;
    for (const char *m : members) {
        *tail = TERVRaidDiskListAlloc();
        snprintf((*tail)->szPath, sizeof((*tail)->szPath), "%s", m);
        tail = &(*tail)->pNext;
    }
    return raid;
}
