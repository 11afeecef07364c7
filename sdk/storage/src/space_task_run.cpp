// Carrying out a space's array actions in order: adding and growing, migrating, and new arrays.
#include <syslog.h>

#include "space_task_progress.h"
#include "terv_raid.h"
#include "terv_raid_ops.h"
#include "terv_space.h"
#include "terv_space_upkeep.h"
#include "terv_space_map.h"
#include "terv_space_plan.h"
#include "terv_space_path.h"
#include "terv_space_raid_action.h"
#include "terv_space_task.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"
#include "tlibc_szlist.h"

namespace {

using terv_storage::Send;

// The kind of TERVSpacePathUnusedGet that names md devices.
constexpr int kUnusedRaidPath = 2;

// Takes the caller's line because __LINE__ used in here would name this method instead. The false
// lets bool callers return the call itself; the two int entry points below use it for the log and
// return -1 themselves.
bool BadParameters(int line)
{
    syslog(LOG_ERR, "%s:%d bad parameters", TLIBC_SRC_FILE, line);
    return false;
}

// A null list counts as 0, so callers refuse a missing list and an empty one with the same test.
int PartitionCount(const SPACE_RAID_ACTION &action)
{
    return action.pPartitions != nullptr ? action.pPartitions->nItem : 0;
}

// Fills the slot's p; the slot type is given the matching free function, so the methods below
// return early without freeing the record by hand.
struct RaidRecord : tlibc::Slot<RAID_INFO, TERVRaidInfoFree> {
    bool Read(const char *path)
    {
        // Only 1 means that a record was read: 0 is logged and refused just like a negative
        // result.
        if (TERVRaidInfoGet(path, &p) == 1) return true;
        syslog(LOG_ERR, "%s:%d Failed to get RAID info of '%s'", TLIBC_SRC_FILE, __LINE__, path);
        return false;
    }
};

// Adds the action's partitions and gives each a slot of its own.
bool AddAndGrow(SPACE_TASK *task, SPACE_RAID_ACTION *action)
{
    int count = PartitionCount(*action);
    if (count == 0) return BadParameters(__LINE__);
    // Nothing is taken from the record here. Reading it first makes an unreadable array fail
    // before any partition has been added to it.
    RaidRecord raid;
    if (!raid.Read(action->szPath)) return false;
    if (TERVSpaceRaidAddDisk(task, action, action->pPartitions) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to add disk into RAID: %s", TLIBC_SRC_FILE, __LINE__, action->szPath);
        return false;
    }
    // Comes after the adding, so that the new members are there to take the new slots. The number
    // is that of the action's partitions, not the array's total: an action with two partitions
    // passes 2.
    if (TERVRaidDevCountChange(action->szPath, count) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to change disk count (%d) of RAID [%s]", TLIBC_SRC_FILE, __LINE__, count,
               action->szPath);
        return false;
    }
    return true;
}

// The member that stays through the migration: the first in sync, so that
// the re-created mirror starts from good data.
const char *KeptMember(const RAID_INFO &raid)
{
    // Goes by list order: with the states rebuilding, in sync, in sync, the second member is
    // returned. The path points into the record and is valid only as long as that record; null
    // means that no member is in sync.
    for (const RAID_DISK_LIST *m = raid.pDiskList; m != nullptr; m = m->pNext) {
        if (m->state == RAID_DISK_IN_SYNC) return m->szPath;
    }
    return nullptr;
}

// Turns the RAID 1 array into RAID 5 from one kept member and one new partition. Only the first
// partition of the action goes into the request.
bool Migrate(SPACE_TASK *task, SPACE_RAID_ACTION *action)
{
    if (PartitionCount(*action) == 0) return BadParameters(__LINE__);
    const char *newMember = TLIBCSzListGet(action->pPartitions, 0);
    RaidRecord raid;
    if (!raid.Read(action->szPath)) return false;
    // Points into raid's record, so raid has to stay in scope until the migration call has
    // returned.
    const char *kept = KeptMember(*raid.p);
    if (kept == nullptr) {
        syslog(LOG_ERR, "%s:%d No in-sync member in '%s'", TLIBC_SRC_FILE, __LINE__, action->szPath);
        return false;
    }
    // Carries the task's own callback along, so the migration has it for reporting while it works.
    SPACE_MIGRATE_REQ req{task->pSpace, raid.p, kept, newMember, task->pfnProgress};
    if (TERVSpaceMigrateRaid1To5(&req) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to migrate '%s' from RAID 1 to RAID 5", TLIBC_SRC_FILE, __LINE__,
               action->szPath);
        return false;
    }
    return true;
}

// Smallest number of partitions for a new array: redundancy 1 gives 2, redundancy 2 gives 4. Any
// other value gives -1, which CreateArray must test before it compares counts, as no count is
// below -1.
int MinimalPartitions(int redundancy)
{
    if (redundancy == 1) return 2;
    if (redundancy == 2) return 4;
    syslog(LOG_ERR, "%s:%d redundant disk count (%d) should be 1 or 2", TLIBC_SRC_FILE, __LINE__, redundancy);
    syslog(LOG_ERR, "%s:%d Get no minimal disk for QMR", TLIBC_SRC_FILE, __LINE__);
    return -1;
}

bool CreateArray(SPACE_TASK *task, SPACE_RAID_ACTION *action)
{
    if (task->pSpace == nullptr || action->pPartitions == nullptr) return BadParameters(__LINE__);
    int minimal = MinimalPartitions(task->pSpace->hybridRedundancy);
    if (minimal < 0) return false;
    // With redundancy 2 the minimum is 4, so an action with three partitions is refused here,
    // before a device path is looked up.
    if (PartitionCount(*action) < minimal) {
        syslog(LOG_ERR, "%s:%d Partition counts should >= %d", TLIBC_SRC_FILE, __LINE__, minimal);
        return false;
    }
    tlibc::SzList path(TLIBCSzListAlloc(128));
    if (path.p == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to allocate list, errno=%X", TLIBC_SRC_FILE, __LINE__, TLIBCErrGet());
        return false;
    }
    // The entry count is tested besides the return value, because entry 0 of the list is read
    // right after this.
    if (TERVSpacePathUnusedGet(kUnusedRaidPath, 1, &path.p) < 0 || path.p->nItem < 1) {
        syslog(LOG_ERR, "%s:%d Failed to get unused RAID path for creating RAID-0", TLIBC_SRC_FILE, __LINE__);
        return false;
    }
    // The level is the one decided for the action; neither the redundancy nor the number of
    // partitions changes it here.
    if (TERVSpaceExpandByCreateRaid(task->pSpace, TLIBCSzListGet(path.p, 0), action->level, action->pPartitions) <
        0) {
        syslog(LOG_ERR, "%s:%d Failed to create RAID 5 to expand", TLIBC_SRC_FILE, __LINE__);
        return false;
    }
    return true;
}

// One run over the action list, made for a single call of Run. It holds what has to outlive the
// separate steps: the decided actions, the paths for the progress messages, and the arrays whose
// bad sector remapping has to be switched off at the end.
class TaskRun {
public:
    TaskRun(SPACE_TASK *task, int mask) : task_(task), mask_(mask) {}
    // Runs on every way out of Run, early failures included, so remapping switched on by
    // SecondPass is switched off again even if a later step failed. The action list is freed here
    // and nowhere else in the class.
    ~TaskRun()
    {
        for (int i = 0; badSectors_.p != nullptr && i < badSectors_.p->nItem; ++i) {
            const char *path = TLIBCSzListGet(badSectors_.p, i);
            syslog(LOG_ERR, "%s:%d close bad sector of RAID: %s", TLIBC_SRC_FILE, __LINE__, path);
            TERVRaidBadSectorRemap(path, 0);
        }
        TERVSpaceRaidActionListFree(actions_);
    }

    // The order is fixed: decide, first pass, wait, second pass, write the map, wait again. A
    // failure up to and including the map ends the run with -1, and the steps already carried out
    // are not undone.
    int Run(SPACE_PARTITION_LIST *plan)
    {
        if (TERVSpaceRaidActionDecide(5, task_->pSpace, plan, &actions_) < 0) {
            syslog(LOG_ERR, "%s:%d Failed to decide partition", TLIBC_SRC_FILE, __LINE__);
            return -1;
        }
        changed_.p = TLIBCSzListAlloc(64);
        if (changed_.p == nullptr) {
            syslog(LOG_ERR, "%s:%d Failed to alloc RAID path list", TLIBC_SRC_FILE, __LINE__);
            return -1;
        }
        if (!FirstPass()) return -1;
        // Sent before the waits below, so the callback hears of these arrays while they may still
        // be rebuilding.
        Send(task_->pfnProgress, SPACE_STAGE_FIRST_PASS_DONE, changed_.p, task_->pSpace);
        for (SPACE_RAID_ACTION *a = actions_; a != nullptr; a = a->pNext) {
            // These are the kinds that FirstPass works on. Their rebuilds must have ended before
            // SecondPass starts to grow or create arrays, so a failed wait ends the run here.
            if (a->kind != SPACE_RAID_ACTION_REPAIR && a->kind != SPACE_RAID_ACTION_MIRROR &&
                a->kind != SPACE_RAID_ACTION_MIGRATE) {
                continue;
            }
            if (TERVRaidRebuildWait(a->szPath, mask_) < 0) {
                syslog(LOG_ERR, "%s:%d RAID '%s' rebuilding err. Stop waiting", TLIBC_SRC_FILE, __LINE__, a->szPath);
                return -1;
            }
        }
        // The next message is to name the arrays of the second pass only, so the paths already
        // reported are dropped.
        TLIBCSzListClear(changed_.p);
        if (!SecondPass()) return -1;
        Send(task_->pfnProgress, SPACE_STAGE_ARRAYS_CHANGED, changed_.p, task_->pSpace);
        if (TERVSpaceMapFileDump() < 0) {
            syslog(LOG_ERR, "%s:%d Failed to dump map file for space: '%s' ", TLIBC_SRC_FILE, __LINE__,
                   task_->pSpace->szPath);
            return -1;
        }
        syslog(LOG_ERR, "%s:%d [Info] Success Dump map file", TLIBC_SRC_FILE, __LINE__);
        // The map is written: a failed wait no longer fails the task.
        for (SPACE_RAID_ACTION *a = actions_; a != nullptr; a = a->pNext) {
            // The counterpart of the first wait, for the two kinds that SecondPass handles. The
            // first failure ends the waiting for the remaining arrays too, yet the result stays 0.
            if (a->kind != SPACE_RAID_ACTION_CREATE && a->kind != SPACE_RAID_ACTION_GROW) continue;
            if (TERVRaidRebuildWait(a->szPath, mask_) < 0) {
                syslog(LOG_ERR, "%s:%d RAID '%s' rebuilding err. Stop waiting", TLIBC_SRC_FILE, __LINE__, a->szPath);
                break;
            }
        }
        return 0;
    }

private:
    SPACE_TASK *task_;
    // The status bits handed to each TERVRaidRebuildWait; TERVSpaceInternalTaskRun derives them
    // from the redundancy.
    int mask_;
    // Filled by the decision in Run and owned by this object until the destructor frees it.
    SPACE_RAID_ACTION *actions_ = nullptr;
    // Paths for the next progress message. Both passes share the list, which is why it is cleared
    // between them.
    tlibc::SzList changed_{nullptr};
    // Stays null until the first create action, so its users have to test for null.
    tlibc::SzList badSectors_{nullptr};

    // The callers don't test the result: a failed push costs an entry in a progress message, not
    // the task.
    bool Changed(const char *path) { return TLIBCSzListPush(&changed_.p, path) >= 0; }

    // Handles mirror, migrate and repair in list order and stops at the first failure.
    bool FirstPass()
    {
        for (SPACE_RAID_ACTION *a = actions_; a != nullptr; a = a->pNext) {
            switch (a->kind) {
            case SPACE_RAID_ACTION_MIRROR:
                if (!AddAndGrow(task_, a)) {
                    syslog(LOG_ERR, "%s:%d Failed to migrate Basic to RAID 1: [%s]", TLIBC_SRC_FILE, __LINE__,
                           a->szPath);
                    return false;
                }
                Changed(a->szPath);
                break;
            case SPACE_RAID_ACTION_MIGRATE:
                if (!Migrate(task_, a)) {
                    syslog(LOG_ERR, "%s:%d Failed to migrate RAID 1 to RAID 5: [%s] with disk [%s]", TLIBC_SRC_FILE,
                           __LINE__, a->szPath, PartitionCount(*a) > 0 ? TLIBCSzListGet(a->pPartitions, 0) : "");
                    return false;
                }
                // A migration drops the paths noted before it. For mirror A, migrate B, repair C,
                // the message after the pass names B and C.
                TLIBCSzListClear(changed_.p);
                Changed(a->szPath);
                break;
            case SPACE_RAID_ACTION_REPAIR:
                // The device count is left alone, unlike in AddAndGrow: the new members fill slots
                // that the array already has. A null partition list fails inside the call, while
                // an empty one adds nothing and succeeds.
                if (TERVSpaceRaidAddDisk(task_, a, a->pPartitions) < 0) {
                    syslog(LOG_ERR, "%s:%d Failed to add disk into RAID: %s", TLIBC_SRC_FILE, __LINE__, a->szPath);
                    return false;
                }
                Changed(a->szPath);
                break;
            // Left to SecondPass, which runs after the rebuilds of this pass have ended.
            case SPACE_RAID_ACTION_CREATE:
            case SPACE_RAID_ACTION_GROW:
                break;
            // An unknown kind is logged and skipped without failing the run; the waits and
            // SecondPass pass over it as well.
            default:
                syslog(LOG_ERR, "%s:%d unknown task: %d", TLIBC_SRC_FILE, __LINE__, a->kind);
                break;
            }
        }
        return true;
    }

    bool SecondPass()
    {
        for (SPACE_RAID_ACTION *a = actions_; a != nullptr; a = a->pNext) {
            if (a->kind == SPACE_RAID_ACTION_GROW) {
                if (!AddAndGrow(task_, a)) {
                    syslog(LOG_ERR, "%s:%d Failed to expand RAID [%s] by add disks", TLIBC_SRC_FILE, __LINE__,
                           a->szPath);
                    return false;
                }
                Changed(a->szPath);
            } else if (a->kind == SPACE_RAID_ACTION_CREATE) {
                // Allocated at the first create action and kept for the later ones, so a run
                // without such an action leaves the destructor nothing to switch off.
                if (badSectors_.p == nullptr) badSectors_.p = TLIBCSzListAlloc(128);
                if (!CreateArray(task_, a)) {
                    syslog(LOG_ERR, "%s:%d Failed to create RAID 5 to expand", TLIBC_SRC_FILE, __LINE__);
                    return false;
                }
                syslog(LOG_ERR, "%s:%d open bad sector of RAID: %s", TLIBC_SRC_FILE, __LINE__, a->szPath);
                // Only a path whose call returned 0 is noted for the destructor. A failure to
                // switch remapping on does not stop the run.
                if (TERVRaidBadSectorRemap(a->szPath, 1) == 0 && badSectors_.p != nullptr) {
                    TLIBCSzListPush(&badSectors_.p, a->szPath);
                }
                Changed(a->szPath);
            }
        }
        return true;
    }
};

}  // namespace

int TERVSpaceInternalTaskRun(SPACE_TASK *pTask, SPACE_PARTITION_LIST *pPlan)
{
    if (pTask == nullptr || pTask->pSpace == nullptr || pPlan == nullptr) {
        BadParameters(__LINE__);
        return -1;
    }
    int mask = 0;  // every status
    // Redundancy 1 waits with the normal status alone, redundancy 2 accepts degraded too. Any
    // other value is logged and keeps mask 0: the run still starts, and only a create action fails
    // on it later, in MinimalPartitions.
    if (pTask->pSpace->hybridRedundancy == 1) {
        mask = RAID_STATUS_NORMAL;
    } else if (pTask->pSpace->hybridRedundancy == 2) {
        mask = RAID_STATUS_NORMAL | RAID_STATUS_DEGRADED;
    } else {
        syslog(LOG_ERR, "%s:%d redundant disk count (%d) should be 1 or 2", TLIBC_SRC_FILE, __LINE__,
               pTask->pSpace->hybridRedundancy);
    }
    TaskRun run(pTask, mask);
    return run.Run(pPlan);
}

// Adds the partitions to the array, then updates the block data with the task's disks. Used for
// repairs directly and through AddAndGrow for mirroring and growing; it never changes the device
// count itself.
int TERVSpaceRaidAddDisk(SPACE_TASK *pTask, SPACE_RAID_ACTION *pAction, TLIB_SZLIST *pPartitions)
{
    if (pTask == nullptr || pAction == nullptr || pPartitions == nullptr) {
        BadParameters(__LINE__);
        return -1;
    }
    tlibc::SzList disks(TLIBCSzListAlloc(256));
    if (disks.p == nullptr) {
        syslog(LOG_ERR, "%s:%d Fail to allocate list", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    auto addAll = [&](const TLIB_SZLIST *from) {
        for (int i = 0; from != nullptr && i < from->nItem; ++i) TLIBCSzListPush(&disks.p, TLIBCSzListGet(from, i));
    };
    // Disk groups take precedence: when they are set, pDisks is not looked at. Groups of two and
    // three disks give one list of five.
    if (pTask->pDiskGroups != nullptr) {
        for (const SPACE_DISK_GROUP *g = pTask->pDiskGroups; g != nullptr; g = g->pNext) addAll(g->pDisks);
    } else {
        addAll(pTask->pDisks);
    }
    for (int i = 0; i < pPartitions->nItem; ++i) {
        const char *part = TLIBCSzListGet(pPartitions, i);
        // The first failure ends the loop. If the second of three partitions fails, the first
        // stays in the array and the third is not tried.
        if (TERVRaidAdd(pAction->szPath, part) < 0) {
            syslog(LOG_ERR, "%s:%d Failed to add %s into %s", TLIBC_SRC_FILE, __LINE__, part, pAction->szPath);
            return -1;
        }
    }
    SPACE_BLOCK_UPDATE_REQ update{pTask->pSpace, nullptr, nullptr, nullptr, disks.p};
    // A failed update is only logged and the result stays 0, because the members are in the array
    // by now.
    if (TERVSpaceBlockUpdate(&update) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to update terv-block of %s", TLIBC_SRC_FILE, __LINE__,
               pTask->pSpace != nullptr ? pTask->pSpace->szPath : "");
    }
    return 0;
}
