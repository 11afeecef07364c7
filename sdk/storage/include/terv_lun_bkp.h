// One task of the iSCSI LUN backup configuration
// "/usr/terv/etc/lunbkp/lunbkptask.conf", a section file kept by the
// platform's LUN backup tool, one section per task.
#pragma once

#include <cstdint>

// Texts are NUL-terminated and cut to their size.
struct LUN_BKP_TASK {
    char lunName[256];        // "lunname"
    char fullPath[4095];      // "full_path"
    char backupUser[1024];    // "backup_user"
    char lastBkpTime[24];     // "last_bkp_time"
    char bkpServer[256];      // "bkp_server"
    char bkpIp[20];           // "bkp_ip"
    char serverPasswd[1024];  // "server_passwd", as the file stores it
    int lastBkpResult;        // "last_bkp_result"
    int stage;                // "stage"
    int destType;             // "dest_type": 1 "network", 2 "internal", 3 "external", else 0
    uint64_t lunSize;         // "lunsize"
    long scheduleId;          // "schedule_id"
};

// The number of keys in the task's section, with the record filled (a key
// that is absent leaves its field as the caller set it); 0 when the file or
// the section does not exist; negative on failure.
int TERVISCSILunBkpTaskConfigGet(const char *szTask, LUN_BKP_TASK *pTask);
