// A disk's partition table: its kind, a new empty one, and cleaning partitions off.
#include <syslog.h>

#include <cstdint>
#include <string>

#include "storage_args.h"
#include "tlibc_proc_line.h"
#include "terv_disk_info.h"
#include "terv_partition.h"
#include "tlibc_err.h"

using tlibc::ToolResult;
using tlibc::ToolRun;

namespace {

// The sector must hold at least 512 bytes, since the MBR signature is its last two.
bool HasMbrSignature(const uint8_t *sector)
{
    return sector[510] == 0x55 && sector[511] == 0xAA;
}

}  // namespace

// Gives 0 and sets *pKind only once sector 0 has been read; on -1 the caller's value stays as it
// was.
int TERVPartitionTableTypeGet(const char *szDevPath, int *pKind)
{
    if (szDevPath == nullptr || pKind == nullptr) {
        syslog(LOG_ERR, "%s:%d TERVReadOneSectorF", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    uint8_t sector[512];
    if (TERVReadOneSectorFromDev(szDevPath, 0, sector) != 0) {
        syslog(LOG_ERR, "%s:%d TERVReadOneSectorFromDev failed. szDevPath=[%s], errno=[0x%04X]", TLIBC_SRC_FILE,
               __LINE__, szDevPath, TLIBCErrGet());
        return -1;
    }
    int kind = PARTITION_TABLE_NONE;
    if (HasMbrSignature(sector)) {
        kind = PARTITION_TABLE_MBR;
        // The four MBR entries of 16 bytes start at byte 446, with the type at byte 4 of each:
        // entry 0 has it at 450, entry 3 at 498. Type 0xEE marks the protective entry of a GPT
        // disk, and one such entry in any of the four places is enough.
        for (int entry = 0; entry < 4; ++entry) {
            if (sector[446 + entry * 16 + 4] == 0xEE) kind = PARTITION_TABLE_GPT;
        }
    }
    syslog(LOG_ERR, "%s:%d pTable %d", TLIBC_SRC_FILE, __LINE__, kind);
    *pKind = kind;
    return 0;
}

int TERVPartitionTableAdd(const char *szDisk)
{
    if (szDisk == nullptr) return TERV_BAD_PARAMETERS();
    ToolResult run = ToolRun("/sbin/sfdisk -M1 %s > /dev/null 2>&1", {szDisk});
    if (run.Failed()) {
        syslog(LOG_ERR, "%s:%d Failed to add ms-dos signature to %s, err=%d", TLIBC_SRC_FILE, __LINE__, szDisk,
               run.ExitCode());
        return -1;
    }
    return 0;
}

// Deletes by mode, then makes sure that the disk has a table. Only a null path gives an error; a
// failed sfdisk is logged and the result is still 0.
int TERVPartitionClean(const char *szDisk, int mode)
{
    if (szDisk == nullptr) return TERV_BAD_PARAMETERS();
    ToolResult run;
    switch (mode) {
    case PARTITION_CLEAN_ALL:
        run = ToolRun("/sbin/sfdisk --fast-delete -1 %s > /dev/null 2>&1", {szDisk});
        break;
    case PARTITION_CLEAN_DATA:
        // The first two words form the range 3:128, which begins where the system range 1:2 ends,
        // so the two partial modes never touch the same partition.
        run = ToolRun("/sbin/sfdisk --fast-delete %s:%s %s > /dev/null 2>&1", {"3", "128", szDisk});
        break;
    case PARTITION_CLEAN_SYSTEM:
        run = ToolRun("/sbin/sfdisk --fast-delete 1:2 %s > /dev/null 2>&1", {szDisk});
        break;
    // An unknown mode deletes nothing but still goes through the table check below, so a disk
    // without a signature gets a new table here too.
    default:
        run.status = 0;
        break;
    }
    if (run.Failed()) syslog(LOG_DEBUG, "%s:%d Failed to do '%s'", TLIBC_SRC_FILE, __LINE__, run.line.c_str());

    // An empty table would drop what a partial delete keeps (the system
    // and swap partitions): it is written only after deleting everything,
    // or when the disk has no table to keep.
    uint8_t sector[512];
    // The order of the tests matters: the signature is looked at only after a successful read,
    // because the buffer is not filled before that.
    if (mode == PARTITION_CLEAN_ALL || TERVReadOneSectorFromDev(szDisk, 0, sector) != 0 ||
        !HasMbrSignature(sector)) {
        TERVPartitionTableAdd(szDisk);
    }
    return 0;
}
