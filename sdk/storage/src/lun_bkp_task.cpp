// Reading one task of the iSCSI LUN backup configuration.
#include <sys/stat.h>
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "terv_lun_bkp.h"
#include "tlibc_err.h"
#include "tlibc_file_lock.h"
#include "tlibc_file_section.h"
#include "tlibc_raii.h"
#include "tlibc_szhash.h"

namespace {

// Reads one named section of the task file into a hash while holding the file's lock, then copies
// the known keys into the caller's record. The result is positive when the record was filled, 0
// when the file is absent or not a regular file or the section gave no keys, and negative on
// failure. The record is not cleared first, so a text or number whose key is absent keeps what the
// caller had there; the destination type is written on every fill.
constexpr const char *kTaskFile = "/usr/terv/etc/lunbkp/lunbkptask.conf";

template <size_t N>
void CopyText(const TLIB_SZHASH *hash, const char *key, char (&field)[N])
{
    // N is deduced from the field itself, so a longer value is cut to N - 1 characters and stays
    // terminated.
    if (const char *value = TLIBCSzHashGetValue(hash, key)) snprintf(field, N, "%s", value);
}

int DestType(const char *value)
{
    // A missing value and an unknown word both end as 0.
    if (value == nullptr) return 0;
    if (strcmp(value, "network") == 0) return 1;
    if (strcmp(value, "internal") == 0) return 2;
    if (strcmp(value, "external") == 0) return 3;
    return 0;
}

void Fill(const TLIB_SZHASH *hash, LUN_BKP_TASK *task)
{
    CopyText(hash, "lunname", task->lunName);
    CopyText(hash, "full_path", task->fullPath);
    CopyText(hash, "backup_user", task->backupUser);
    CopyText(hash, "last_bkp_time", task->lastBkpTime);
    CopyText(hash, "bkp_server", task->bkpServer);
    CopyText(hash, "bkp_ip", task->bkpIp);
    CopyText(hash, "server_passwd", task->serverPasswd);
    if (const char *v = TLIBCSzHashGetValue(hash, "last_bkp_result")) task->lastBkpResult = atoi(v);
    if (const char *v = TLIBCSzHashGetValue(hash, "stage")) task->stage = atoi(v);
    task->destType = DestType(TLIBCSzHashGetValue(hash, "dest_type"));
    if (const char *v = TLIBCSzHashGetValue(hash, "lunsize")) task->lunSize = strtoull(v, nullptr, 10);
    if (const char *v = TLIBCSzHashGetValue(hash, "schedule_id")) task->scheduleId = strtol(v, nullptr, 10);
}

}  // namespace

int TERVISCSILunBkpTaskConfigGet(const char *szTask, LUN_BKP_TASK *pTask)
{
    if (szTask == nullptr || pTask == nullptr) {
        syslog(LOG_ERR, "%s:%d bad parameter", TLIBC_SRC_FILE, __LINE__);
        TLIBCErrSet(TLIBC_ERR_BAD_PARAMETER, TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    struct stat st;
    if (stat(kTaskFile, &st) != 0 || !S_ISREG(st.st_mode)) return 0;

    tlibc::SzHash hash(TLIBCSzHashAlloc(0));
    if (hash.p == nullptr) {
        syslog(LOG_ERR, "%s:%d out of memory", TLIBC_SRC_FILE, __LINE__);
        TLIBCErrSet(TLIBC_ERR_OUT_OF_MEMORY, TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    // From here on the lock is held, so any new way out below has to pass the unlock at the end.
    if (TLIBCFileLock(TLIBC_LOCK_LUNBKPTASK | TLIBC_LOCK_EXCLUSIVE_NB, 300) != 0) {
        syslog(LOG_ERR, "%s:%d lock %s fail", TLIBC_SRC_FILE, __LINE__, kTaskFile);
        return -1;
    }
    // The reader gets the address of the hash pointer and may replace it, so hash.p has to be read
    // again afterwards and not kept from before.
    int keys = TLIBCFileGetSection(kTaskFile, szTask, &hash.p);
    if (keys < 0) {
        syslog(LOG_ERR, "%s:%d Failed to get section '%s' of %s, errno=0X%X", TLIBC_SRC_FILE, __LINE__, szTask,
               kTaskFile, TLIBCErrGet());
    } else if (keys > 0) {
        Fill(hash.p, pTask);
    }
    TLIBCFileUnlock(TLIBC_LOCK_LUNBKPTASK);
    return keys;
}
