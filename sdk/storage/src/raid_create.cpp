// Creating and assembling md arrays through mdadm.
#include <syslog.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "storage_args.h"
#include "tlibc_proc_line.h"
#include "terv_disk_info.h"
#include "terv_raid_ops.h"
#include "tlibc_err.h"
#include "tlibc_fixed_path.h"
#include "tlibc_raii.h"
#include "tlibc_szlist.h"
#include "tlibc_tmp_names.h"

using tlibc::ToolRun;
using tlibc::ToolWords;

namespace {

// Copies the texts in list order, so the result does not depend on the list's lifetime; a null
// list gives no items.
std::vector<std::string> Items(const TLIB_SZLIST *list)
{
    std::vector<std::string> items;
    for (int i = 0; list != nullptr && i < list->nItem; ++i) items.emplace_back(TLIBCSzListGet(list, i));
    return items;
}

// The size part when no size is asked for: a "/tmp/volume.<GiB>" file names
// the size a volume of this build is made with, used only when the smallest
// member holds more.
ToolWords SizeHint(const std::vector<std::string> &devices)
{
    // Every user may make such a name in "/tmp": the first that is root's
    // own regular file counts, any other is skipped.
    tlibc::Glob found(TLIBC_TMP_VOLUME_SIZE_HINTS, 0);
    const char *hint = nullptr;
    for (size_t i = 0; i < found.count() && hint == nullptr; ++i) {
        if (tlibc::IsOwnFile(found[i])) {
            hint = found[i];
        } else {
            syslog(LOG_ERR, "%s:%d %s is not root's own file, skipped", TLIBC_SRC_FILE, __LINE__, found[i]);
        }
    }
    if (hint == nullptr) return ToolWords("");
    const char *dot = strrchr(hint, '.');
    // mdadm takes -z in KiB, and one GiB is 1048576 of them: "volume.20" gives 20971520. Text that
    // is not a number gives 0, which is dropped below.
    uint64_t hintKB = strtoull(dot + 1, nullptr, 10) * 1048576ULL;
    // 0 stands for no size known yet. Members whose size cannot be read are passed over, and if
    // that is all of them, the 0 also rules out the hint.
    uint64_t smallest = 0;
    for (const auto &dev : devices) {
        uint64_t sectors = 0;
        if (TERVDiskSizeGet(dev.c_str(), &sectors) == 1 && sectors > 0 && (smallest == 0 || sectors < smallest)) {
            smallest = sectors;
        }
    }
    // Half the number of 512-byte sectors is the size in KiB. With a hint of 20971520, a member of
    // 41943040 sectors is exactly as large and the hint is dropped; only a larger one lets it
    // through. Without -z mdadm chooses the size itself.
    if (hintKB == 0 || smallest / 2 <= hintKB) return ToolWords("");
    return ToolWords(std::vector<std::string>{"-z", std::to_string(hintKB)});
}

}  // namespace

int TERVRaidCreate(const RAID_CREATE_INFO *p)
{
    if (p == nullptr || p->szPath == nullptr || p->pDiskList == nullptr || p->spareDisks < 0 || p->raidDisks < 1) {
        return TERV_BAD_PARAMETERS();
    }
    std::vector<std::string> devices = Items(p->pDiskList);
    int n = static_cast<int>(devices.size());
    // Places without a device are filled with the word "missing", which mdadm takes for an absent
    // member. With 4 raid disks, 1 spare and 4 paths one place is missing; with 6 paths the result
    // is -1 and the call is refused.
    int missing = p->raidDisks + p->spareDisks - n;
    // There must be more devices than spares, so that at least one real device is an active
    // member.
    if (p->spareDisks >= n || missing < 0) return TERV_BAD_PARAMETERS();

    // Kept apart from devices, because the size hint asks for the size of each entry there and
    // "missing" is no device.
    std::vector<std::string> deviceWords = devices;
    for (int i = 0; i < missing; ++i) deviceWords.emplace_back("missing");

    std::string level, layout, spares;
    // --assume-clean skips the first resync. Level 0 and linear have no redundancy to bring in
    // line, so the switch below turns it off for them whatever the caller asked.
    bool assumeClean = p->resync == 0;
    switch (p->level) {
    case RAID_LEVEL_1: level = "1"; break;
    case RAID_LEVEL_5: level = "5"; break;
    case RAID_LEVEL_6: level = "6"; break;
    case RAID_LEVEL_10: level = "10"; break;
    case RAID_LEVEL_0: level = "0"; assumeClean = false; break;
    case RAID_LEVEL_LINEAR: level = "linear"; assumeClean = false; break;
    default: break;
    }
    if (p->level == RAID_LEVEL_1 || p->level == RAID_LEVEL_5 || p->level == RAID_LEVEL_6) {
        spares = "-x" + std::to_string(p->spareDisks);
    } else if (p->level == RAID_LEVEL_10) {
        // The near layout with two copies of each block.
        layout = "-pn2";
    }

    // A size given by the caller is divided by 1024 for -z and rounded down: 1073741824 becomes
    // 1048576. The hint files are then not looked at.
    ToolWords size = p->ullSize != 0
                         ? ToolWords(std::vector<std::string>{"-z", std::to_string(p->ullSize / 1024)})
                         : SizeHint(devices);
    // The two numbers are major and minor, so {1, 2} gives "1.2", which is also the metadata
    // version used when none is given.
    std::string version = p->pVersion != nullptr
                              ? std::to_string(p->pVersion[0]) + "." + std::to_string(p->pVersion[1])
                              : std::string("1.2");

    // The ten values fill the ten places strictly in order, so a new option needs its place and
    // its value at the same position. -R keeps mdadm from asking for confirmation, and -f is
    // needed because it refuses an array of one device without it.
    auto run = ToolRun("/sbin/mdadm -C %s -e %s -amd %s -R -l%s %s -n%s %s %s %s %s > /dev/null 2>&1",
                       {p->szPath, version, assumeClean ? "--assume-clean" : "", level,
                        p->raidDisks == 1 ? "-f" : "", std::to_string(p->raidDisks), layout, spares, size,
                        deviceWords});
    if (run.Failed()) {
        syslog(LOG_ERR, "%s:%d Failed to do '%s'", TLIBC_SRC_FILE, __LINE__, run.line.c_str());
        return -1;
    }
    return 0;
}

// The result tells only whether the parameters were accepted; how mdadm fared is not passed on, so
// a caller that needs the array must look for it afterwards.
int TERVRaidAssemble(const RAID_ASSEMBLE_INFO *p)
{
    if (p == nullptr || p->szPath == nullptr || p->pDiskList == nullptr || p->pDiskList->nItem == 0) {
        return TERV_BAD_PARAMETERS();
    }
    // Option and value are two separate words, and both are left out when there is no UUID.
    ToolWords uuid = p->szUUID != nullptr ? ToolWords(std::vector<std::string>{"-u", p->szUUID}) : ToolWords("");
    // --run starts the array even when fewer members are present than it last had.
    std::string command = "/sbin/mdadm %s -A %s %s --run %s > /dev/null 2>&1";
    std::vector<ToolWords> values = {p->szPath, p->force ? "-f" : "", uuid, Items(p->pDiskList)};
    syslog(LOG_DEBUG, "%s:%d Do cmd: '%s'", TLIBC_SRC_FILE, __LINE__,
           tlibc::ToolLine(command.c_str(), values).c_str());
    ToolRun(command.c_str(), values);
    return 0;
}

// Builds the member list from pRaid and assembles without force. The path and UUID are borrowed
// from pRaid, which must stay valid during the call. An array without members gives an empty list,
// which TERVRaidAssemble refuses; that is logged, and the result is still 0.
int TERVRaidAssembleByInfo(const RAID_INFO *pRaid)
{
    if (pRaid == nullptr) return TERV_BAD_PARAMETERS();
    TLIB_SZLIST *list = TLIBCSzListAlloc(512);
    if (list == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to allocate, errno=0x%X", TLIBC_SRC_FILE, __LINE__, TLIBCErrGet());
        return -1;
    }
    for (const RAID_DISK_LIST *disk = pRaid->pDiskList; disk != nullptr; disk = disk->pNext) {
        // The push takes the address of the list pointer and may change it, so the pointer is
        // copied into the assemble data only after the last push.
        TLIBCSzListPush(&list, disk->szPath);
    }
    // An empty UUID text would leave "-u" without its value.
    RAID_ASSEMBLE_INFO assemble{pRaid->szPath, pRaid->szUUID[0] != '\0' ? pRaid->szUUID : nullptr, 0, list};
    if (TERVRaidAssemble(&assemble) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to assemble %s", TLIBC_SRC_FILE, __LINE__, pRaid->szPath);
    }
    // Reached after success and failure alike, since the list belongs to this function.
    TLIBCSzListFree(list);
    return 0;
}
