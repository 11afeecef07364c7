// Changes to volume groups and logical volumes through the LVM tools.
#include <dirent.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "mount_table.h"
#include "storage_args.h"
#include "tlibc_proc_line.h"
#include "terv_disk_port.h"
#include "terv_lvm.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"
#include "tlibc_szlist.h"

using tlibc::ToolResult;
using tlibc::ToolRun;
using tlibc::ToolWords;

namespace {

// Runs a change command; a failure logs the message with the command line.
int Change(const char *message, int line, const char *command, const std::vector<ToolWords> &values)
{
    // The message must take a string, a number and a string, in that order: source file, line and
    // command line. Callers pass their own __LINE__, so the log points at them and not at this
    // helper. Each entry of values fills one %s of the command.
    ToolResult run = ToolRun(command, values);
    if (!run.Failed()) return 0;
    syslog(LOG_ERR, message, TLIBC_SRC_FILE, line, run.line.c_str());
    return -1;
}

bool IsGroupPath(const char *path)
{
    // A prefix test only: /dev/vg1 and /dev/vg1/volume_1 pass, /dev/md2 does not. It stands before
    // the recursive deletes of group directories, which would otherwise take whatever path they
    // were given.
    return strncmp(path, "/dev/vg", 7) == 0;
}

}  // namespace

int TERVLvmVGActivate(const char *szVGPath)
{
    return Change("%s:%d Failed to do '%s'", __LINE__, "/sbin/vgchange -ay %s > /dev/null 2>&1", {szVGPath});
}

int TERVLvmVGDeactivate(const char *szVGPath)
{
    return Change("%s:%d Failed to do '%s'", __LINE__, "/sbin/vgchange -an %s > /dev/null 2>&1", {szVGPath});
}

int TERVLvmPVCreate(const char *szDevPath)
{
    if (szDevPath == nullptr) return TERV_BAD_PARAMETERS();
    // The option and its value share one entry, so the first %s stands for two words. With -ff and
    // -y the tool overrides existing LVM metadata without asking, so the caller must be sure of
    // the device.
    return Change("%s:%d Failed to '%s'", __LINE__, "/sbin/pvcreate -ff -y %s %s > /dev/null 2>&1",
                  {std::vector<std::string>{"--metadatasize", "512K"}, szDevPath});
}

int TERVLvmPVRemove(const char *szDevPath)
{
    if (szDevPath == nullptr) return TERV_BAD_PARAMETERS();
    if (ToolRun("/sbin/pvremove -ff -y %s > /dev/null 2>&1", {szDevPath}).Failed()) {
        syslog(LOG_ERR, "%s:%d Failed to pvremove '%s'", TLIBC_SRC_FILE, __LINE__, szDevPath);
        return -1;
    }
    return 0;
}

int TERVLvmVGExpand(const char *szVGPath, const char *szDevPath)
{
    if (szVGPath == nullptr || szDevPath == nullptr) return TERV_BAD_PARAMETERS();
    return Change("%s:%d Failed to do '%s'", __LINE__, "/sbin/vgextend %s %s > /dev/null 2>&1",
                  {szVGPath, szDevPath});
}

int TERVLvmLVExpand(const char *szVGPath, const char *szLVName, uint64_t ullSizeMB)
{
    if (szVGPath == nullptr || szLVName == nullptr) return TERV_BAD_PARAMETERS();
    // Zero sizes the volume to the whole group. Any other size is the new total and not an
    // increment, since it carries no plus sign: 2048 becomes --size 2048M.
    ToolWords size = ullSizeMB == 0 ? ToolWords("-l100%VG")
                                    : ToolWords(std::vector<std::string>{"--size", std::to_string(ullSizeMB) + "M"});
    return Change("%s:%d Failed to do '%s'", __LINE__,
                  "/sbin/lvextend --alloc inherit %s/%s %s > /var/log/lv_log_expand 2>&1",
                  {szVGPath, szLVName, size});
}

int TERVLvmLVRemove(const char *szVGPath, const char *szLVName)
{
    if (szVGPath == nullptr || szLVName == nullptr) return TERV_BAD_PARAMETERS();
    if (ToolRun("/sbin/lvremove -f %s/%s > /dev/null 2>&1", {szVGPath, szLVName}).Failed()) {
        syslog(LOG_ERR, "%s:%d Failed to lvremove %s/%s", TLIBC_SRC_FILE, __LINE__, szVGPath, szLVName);
        return -1;
    }
    return 0;
}

int TERVLvmVGRemove(const char *szVGPath)
{
    if (szVGPath == nullptr || !IsGroupPath(szVGPath)) return TERV_BAD_PARAMETERS();
    if (ToolRun("/sbin/vgremove -f %s > /dev/null 2>&1", {szVGPath}).Failed()) {
        syslog(LOG_ERR, "%s:%d Failed to vgremove '%s'", TLIBC_SRC_FILE, __LINE__, szVGPath);
        return -1;
    }
    // Reached only after vgremove succeeded, so a group that could not be removed keeps its device
    // directory at this point.
    if (ToolRun("/bin/rm -rf %s > /dev/null 2>&1", {szVGPath}).Failed()) {
        syslog(LOG_ERR, "%s:%d Failed to rm -rf '%s'", TLIBC_SRC_FILE, __LINE__, szVGPath);
        return -1;
    }
    return 0;
}

int TERVLvmRemove(const char *szVGPath, TLIB_SZLIST *pPVList)
{
    if (szVGPath == nullptr) return TERV_BAD_PARAMETERS();
    // A group that cannot be removed is only logged; its physical volumes and leftover device
    // nodes are still worked on, and a path that is not null ends in 0.
    if (TERVLvmVGRemove(szVGPath) != 0) {
        syslog(LOG_ERR, "%s:%d failed to remove VG %s", TLIBC_SRC_FILE, __LINE__, szVGPath);
    }
    for (int i = 0; pPVList != nullptr && i < pPVList->nItem; ++i) {
        TERVLvmPVRemove(TLIBCSzListGet(pPVList, i));
    }
    TERVLvmRemoveDev(szVGPath);
    return 0;
}

void TERVLvmRemoveDev(const char *szVGPath)
{
    if (szVGPath == nullptr || !IsGroupPath(szVGPath)) return;
    static const char kMapper[] = "/dev/mapper";
    LVM_PATH_INFO info;
    if (TERVLvmPathParse(szVGPath, &info) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to parse '%s'", TLIBC_SRC_FILE, __LINE__, szVGPath);
    } else if (tlibc::Dir dir(opendir(kMapper)); !dir) {
        syslog(LOG_ERR, "%s:%d Failed to opendir %s, errno=%m", TLIBC_SRC_FILE, __LINE__, kMapper);
    } else {
        // "vg1-" and not "vg10-": the number ends at the dash.
        std::string prefix = std::string(info.szVGName) + "-";
        // The names are gathered first and removed afterwards, so the directory does not change
        // while readdir walks it.
        std::vector<std::string> names;
        while (const dirent *entry = readdir(dir.get())) {
            if (strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0) names.emplace_back(entry->d_name);
        }
        for (const auto &name : names) {
            ToolRun("/sbin/dmsetup remove %s > /dev/null 2>&1", {name});
            ToolRun("rm -f %s/%s > /dev/null 2>&1", {kMapper, name});
        }
    }
    // This runs after a failed parse or opendir as well, so the group's own directory goes even
    // when the mapper entries could not be listed.
    if (ToolRun("/bin/rm -rf %s > /dev/null 2>&1", {szVGPath}).Failed()) {
        syslog(LOG_ERR, "%s:%d Failed to rm -rf '%s'", TLIBC_SRC_FILE, __LINE__, szVGPath);
    }
}

int TERVLvmRmLVPath(const char *szDevPath)
{
    if (szDevPath == nullptr) return -1;
    char lvPath[512];
    // No logical volume found for the device counts as nothing to do: the result is 0 and the
    // physical volume is left alone.
    if (TERVLvmGetLVPath(szDevPath, lvPath, sizeof(lvPath)) != 0) return 0;

    // A tool that could not start at all is not logged; one that ran and
    // failed is, and the work goes on.
    auto step = [](const char *command, const std::string &arg) {
        ToolResult run = ToolRun(command, {arg});
        if (run.started && run.Failed()) {
            syslog(LOG_ERR, "%s:%d Failed to %s", TLIBC_SRC_FILE, __LINE__, run.line.c_str());
        }
    };

    // Snapshots of the volume ("<volume>s...") that are mounted go first.
    std::string snapshotPrefix = std::string(lvPath) + "s";
    struct Mounted {
        std::string device, dir;
    };
    // Device and directory are copied out as strings because they are needed after the block below
    // has closed the mount table, and the unmounting that follows changes that very table.
    std::vector<Mounted> snapshots;
    {
        terv_storage::MountTable mounts;
        if (!mounts.ok()) {
            syslog(LOG_ERR, "%s:%d Failed to open %s", TLIBC_SRC_FILE, __LINE__, "/proc/mounts");
            return -1;
        }
        while (const struct mntent *m = mounts.Next()) {
            if (terv_storage::IsAufs(m)) continue;
            if (strncmp(m->mnt_fsname, snapshotPrefix.c_str(), snapshotPrefix.size()) == 0) {
                snapshots.push_back({m->mnt_fsname, m->mnt_dir});
            }
        }
    }
    for (const auto &snapshot : snapshots) {
        // A mounted snapshot is in use, so it is unmounted before its directory and its logical
        // volume can go. The pause comes before rmdir, which fails on a directory that is still a
        // mount point.
        step("/bin/umount -f -k %s > /dev/null 2>&1", snapshot.dir);
        sleep(1);
        if (rmdir(snapshot.dir.c_str()) != 0) {
            syslog(LOG_ERR, "%s:%d Failed to rmdir(%s)", TLIBC_SRC_FILE, __LINE__, snapshot.dir.c_str());
        }
        step("/sbin/lvremove -f %s > /dev/null 2>&1", snapshot.device);
    }

    // The stack comes down from the top: volume, group, then physical volume, as each layer is in
    // use while the one above it exists. A failed step does not stop the next one or change the
    // final 0.
    step("/sbin/lvremove -f %s > /dev/null 2>&1", lvPath);
    // Cutting at the last slash turns /dev/vg1/volume_1 into /dev/vg1, the group to remove.
    const char *slash = strrchr(lvPath, '/');
    if (slash == nullptr) {
        syslog(LOG_ERR, "%s:%d szLVPath=[%s]", TLIBC_SRC_FILE, __LINE__, lvPath);
        return -1;
    }
    step("/sbin/vgremove -f %s > /dev/null 2>&1", std::string(lvPath, static_cast<size_t>(slash - lvPath)));
    step("/sbin/pvremove -f %s > /dev/null 2>&1", szDevPath);
    return 0;
}

int TERVLvmOrphanPVRemove()
{
    // The list shows the state before the removals of its pass, so a pass that removed something
    // is followed by a fresh scan. The loop ends with 0 on the first pass that removes nothing,
    // and with -1 when scanning or listing fails.
    for (;;) {
        LVM_PV_SB_LIST *list = nullptr;
        if (TERVLvmPVScan() != 0 || TERVLvmPVSBEnum(&list) < 0) return -1;
        // Only a physical volume that really went counts: one that cannot be
        // removed must not make the passes go on for ever.
        bool removed = false;
        for (LVM_PV_SB_LIST *node = list; node != nullptr; node = node->pNext) {
            const LVM_PV_SB *pv = node->pPV;
            DISK_PORT_TYPE port = TERVExternalDiskPortCheck(pv->szPVName);
            // The test leans on the order of the enum values: DISK_PORT_INTERNAL, DISK_PORT_USB
            // and whatever lies between them are accepted.
            if (port < DISK_PORT_INTERNAL || port > DISK_PORT_USB) continue;
            // A physical volume without a group has an empty path and fails the prefix test. The
            // list passed is null because the next line removes the physical volume itself, and
            // its result is the one that counts as progress.
            if (IsGroupPath(pv->szVGPath)) TERVLvmRemove(pv->szVGPath, nullptr);
            if (TERVLvmPVRemove(pv->szPVName) == 0) removed = true;
        }
        TERVLvmPVSBListFree(list);
        if (!removed) return 0;
    }
}
