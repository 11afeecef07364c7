// Volume groups, logical and physical volumes read from the LVM tools' reports, and LVM path parsing.
#include <syslog.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "storage_args.h"
#include "tlibc_proc_line.h"
#include "terv_lvm.h"
#include "tlibc_conf.h"
#include "tlibc_err.h"
#include "tlibc_str.h"
#include "tlibc_szlist.h"

using tlibc::ToolLines;
using tlibc::ToolRun;

namespace {

// The fields of a report line split at any of the separators, runs of them
// counting as one (so the leading blanks give no field).
std::vector<std::string> Fields(std::string_view line, const char *separators)
{
    // With the separators " |" the line "  vg1|abc|10" gives vg1, abc and 10. An empty column
    // vanishes and the later ones move up, so a caller has to check the number of fields before it
    // uses an index.
    std::vector<std::string> fields;
    size_t from = 0;
    while ((from = line.find_first_not_of(separators, from)) != std::string_view::npos) {
        size_t to = line.find_first_of(separators, from);
        if (to == std::string_view::npos) to = line.size();
        fields.emplace_back(line.substr(from, to - from));
        from = to;
    }
    return fields;
}

// The fields of a line split at every separator, empty ones kept.
std::vector<std::string> EveryField(std::string_view line, char separator)
{
    // The line "a||b" gives a, an empty field and b, so a column keeps its index even without a
    // value. An empty line gives one empty field, never none.
    std::vector<std::string> fields;
    size_t from = 0;
    for (;;) {
        size_t to = line.find(separator, from);
        fields.emplace_back(line.substr(from, to == std::string_view::npos ? std::string_view::npos : to - from));
        if (to == std::string_view::npos) return fields;
        from = to + 1;
    }
}

// Decimal digits up to the first other character, as the tools' sizes carry
// a unit letter.
uint64_t Size(const std::string &text)
{
    // "4194304B" gives 4194304. Text that does not start with a number gives 0, which looks the
    // same as a real zero.
    return strtoull(text.c_str(), nullptr, 10);
}

template <size_t N>
void Copy(char (&to)[N], const std::string &from)
{
    // The array size is deduced, so text that is too long is cut and still terminated.
    snprintf(to, N, "%s", from.c_str());
}

}  // namespace

int TERVLvmVGSBEnumLV(const char *szVGPath, LVM_LV_INFO **ppList)
{
    if (szVGPath == nullptr || ppList == nullptr) {
        return TERV_BAD_PARAMETERS();
    }
    auto report = ToolRun(
        "/sbin/vgs --noheading %s -o lv_name,lv_uuid,lv_size --units b --nosuffix --separator '|' 2>/dev/null",
        {szVGPath});
    // Only a tool that did not start is an error; the exit status is not looked at, so a run
    // without output gives a null list and 0.
    if (!report.started) {
        syslog(LOG_ERR, "%s:%d Failed to do '%s'", TLIBC_SRC_FILE, __LINE__, report.line.c_str());
        return -1;
    }
    // The list is built aside and handed over after the last line, so a failure leaves *ppList as
    // it was and frees the volumes read so far.
    LVM_LV_INFO *list = nullptr;
    for (const auto &line : ToolLines(report.output)) {
        auto fields = Fields(line, " |");
        if (fields.size() < 3) {
            syslog(LOG_ERR, "%s:%d Failed to get lv_name lv_uuid from '%s'", TLIBC_SRC_FILE, __LINE__, line.c_str());
            TERVLvmLVInfoListFree(list);
            return -1;
        }
        LVM_LV_INFO *lv = TERVLvmLVInfoAlloc();
        if (lv == nullptr) {
            syslog(LOG_ERR, "%s:%d Failed to alloc lv info for '%s'", TLIBC_SRC_FILE, __LINE__, line.c_str());
            TERVLvmLVInfoListFree(list);
            return -1;
        }
        Copy(lv->szName, fields[0]);
        Copy(lv->szPath, std::string(szVGPath) + "/" + fields[0]);
        Copy(lv->szUUID, fields[1]);
        lv->ullSize = Size(fields[2]);
        TERVLvmLVInfoListAppend(&list, lv);
    }
    *ppList = list;
    return 0;
}

int TERVLvmVGSBEnumPV(const char *szVGPath, TLIB_SZLIST **ppList)
{
    if (szVGPath == nullptr || ppList == nullptr) {
        return TERV_BAD_PARAMETERS();
    }
    auto report = ToolRun("/sbin/vgs --noheading -o pv_name %s 2>/dev/null", {szVGPath});
    if (!report.started) {
        syslog(LOG_ERR, "%s:%d Failed to do '%s'", TLIBC_SRC_FILE, __LINE__, report.line.c_str());
        return -1;
    }
    // A list the caller already has is added to, and only a null one is made here. After a failed
    // push it stays with the caller, holding the names read up to then.
    if (*ppList == nullptr && (*ppList = TLIBCSzListAlloc(256)) == nullptr) return -1;
    for (const auto &line : ToolLines(report.output)) {
        // The report indents its lines by two blanks, so "  /dev/md2" becomes "/dev/md2". The
        // limit matters for a shorter line, where substr would throw on a start past the end.
        if (TLIBCSzListPush(ppList, line.substr(std::min<size_t>(2, line.size())).c_str()) < 0) return -1;
    }
    return 0;
}

int TERVLvmVGSBEnum(LVM_VG_SB_LIST **ppList)
{
    if (ppList == nullptr) {
        return TERV_BAD_PARAMETERS();
    }
    // Without RAID support the tool is not run: the answer is 0 groups and *ppList stays
    // untouched.
    if (TLIBCConfSupportRaid() != 1) return 0;
    auto report = ToolRun(
        "/sbin/vgs --noheading -o vg_name,vg_uuid,vg_size,vg_free,vg_extent_size --separator '|' --unit b 2>/dev/null",
        {});
    if (!report.started) {
        syslog(LOG_ERR, "%s:%d Failed to do '%s'", TLIBC_SRC_FILE, __LINE__, report.line.c_str());
        return -1;
    }
    LVM_VG_SB_LIST *list = nullptr;
    int count = 0;
    auto fail = [&list]() {
        TERVLvmVGSBListFree(list);
        return -1;
    };
    for (const auto &line : ToolLines(report.output)) {
        LVM_VG_SB *vg = TERVLvmVGSBAlloc();
        if (vg == nullptr) {
            syslog(LOG_ERR, "%s:%d Failed to calloc for '%s', errno=%m", TLIBC_SRC_FILE, __LINE__, line.c_str());
            return fail();
        }
        auto fields = Fields(line, " |");
        // A line that is too short costs only its own group, whereas a failed record allocation or
        // a group without physical volumes gives up the whole list.
        if (fields.size() < 5) {
            syslog(LOG_ERR, "%s:%d Failed to get lv_name lv_uuid from '%s'", TLIBC_SRC_FILE, __LINE__, line.c_str());
            TERVLvmVGSBFree(vg);
            continue;
        }
        Copy(vg->szName, fields[0]);
        Copy(vg->szPath, "/dev/" + fields[0]);
        Copy(vg->szUUID, fields[1]);
        vg->ullSize = Size(fields[2]);
        vg->ullFree = Size(fields[3]);
        vg->ullExtentSize = Size(fields[4]);
        // The names go into the list that TERVLvmVGSBAlloc has already made. The return value is
        // not used; the item count further down decides, since a volume group has at least one
        // physical volume.
        TERVLvmVGSBEnumPV(vg->szPath, &vg->pPVList);
        // A group without volumes yet has an empty volume report; its
        // group still counts.
        TERVLvmVGSBEnumLV(vg->szPath, &vg->pLVList);
        if (vg->pPVList == nullptr || vg->pPVList->nItem == 0) {
            syslog(LOG_ERR, "%s:%d Failed to get pv by doing '%s'", TLIBC_SRC_FILE, __LINE__,
                   ("/sbin/vgs --noheading -o pv_name " + std::string(vg->szPath) + " 2>/dev/null").c_str());
            TERVLvmVGSBFree(vg);
            return fail();
        }
        auto *node = static_cast<LVM_VG_SB_LIST *>(calloc(1, sizeof(LVM_VG_SB_LIST)));
        if (node == nullptr) {
            syslog(LOG_DEBUG, "%s:%d Failed to calloc, errno=%m", TLIBC_SRC_FILE, __LINE__);
            TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
            TERVLvmVGSBFree(vg);
        } else {
            node->pVG = vg;
            // Each group goes in front, so the list runs in the reverse order of the report.
            node->pNext = list;
            list = node;
        }
        ++count;
    }
    // With no group counted *ppList is not written, so a caller should set it to null beforehand.
    if (count > 0) *ppList = list;
    return count;
}

int TERVLvmVGSBListSearch(LVM_VG_SB_LIST *pList, const LVM_VG_SEARCH *pSearch, LVM_VG_SB **ppVG)
{
    if (pSearch == nullptr || ppVG == nullptr) {
        syslog(LOG_DEBUG, "%s:%d Bad parameters", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // Either key is enough, a null key is skipped, and the first group that matches wins. The
    // record handed out still belongs to the list and dies with it.
    for (LVM_VG_SB_LIST *node = pList; node != nullptr; node = node->pNext) {
        LVM_VG_SB *vg = node->pVG;
        if (vg == nullptr) continue;
        bool byUUID = pSearch->szUUID != nullptr && strcmp(vg->szUUID, pSearch->szUUID) == 0;
        bool byPV = pSearch->szPVName != nullptr && vg->pPVList != nullptr &&
                    TLIBCSzListFind(vg->pPVList, pSearch->szPVName) >= 0;
        if (byUUID || byPV) {
            *ppVG = vg;
            return 1;
        }
    }
    *ppVG = nullptr;
    return 0;
}

int TERVLvmPVSBEnum(LVM_PV_SB_LIST **ppList)
{
    if (ppList == nullptr) {
        return TERV_BAD_PARAMETERS();
    }
    auto report = ToolRun(
        "/sbin/pvs --noheading -o pv_name,vg_name,vg_uuid,pv_count --separator \"|\" 2>/dev/null", {});
    if (!report.started) {
        syslog(LOG_ERR, "%s:%d Failed to do '%s'", TLIBC_SRC_FILE, __LINE__, report.line.c_str());
        return -1;
    }
    LVM_PV_SB_LIST *list = nullptr;
    int count = 0;
    for (const auto &line : ToolLines(report.output)) {
        auto *pv = static_cast<LVM_PV_SB *>(calloc(1, sizeof(LVM_PV_SB)));
        if (pv == nullptr) {
            syslog(LOG_ERR, "%s:%d Failed to calloc, errno=%m", TLIBC_SRC_FILE, __LINE__);
            TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
            TERVLvmPVSBListFree(list);
            return -1;
        }
        // Empty columns have to be kept here, because a physical volume outside any group has no
        // group name: "/dev/md3|||" gives the device and three empty fields. Collapsing the
        // separators would move a later column into the place of the name.
        auto fields = EveryField(std::string_view(line).substr(std::min<size_t>(2, line.size())), '|');
        // Padding to four fields makes the indexes below valid on a short line; a missing count
        // then reads as 0.
        fields.resize(std::max<size_t>(fields.size(), 4));
        Copy(pv->szPVName, fields[0]);
        // For a group whose name does not start with "vg", or for none at all, the path stays
        // empty as calloc left it. TERVLvmOrphanPVRemove relies on that to leave out the group
        // removal.
        if (fields[1].rfind("vg", 0) == 0) Copy(pv->szVGPath, "/dev/" + fields[1]);
        Copy(pv->szVGUUID, fields[2]);
        pv->pvCount = atoi(fields[3].c_str());
        // The record belongs to the list only once the push has succeeded, so on failure it is
        // freed here, apart from the list.
        if (TERVLvmPVSBListPush(&list, pv) != 0) {
            free(pv);
            TERVLvmPVSBListFree(list);
            return -1;
        }
        ++count;
    }
    *ppList = list;
    return count;
}

int TERVLvmPVScan()
{
    auto run = ToolRun("/sbin/lvm pvscan > /dev/null 2>&1", {});
    // The output is thrown away, so the state of the run is the only sign of success, unlike in
    // the reports, which ask only whether the tool started.
    if (run.Failed()) {
        syslog(LOG_ERR, "%s:%d Failed to '%s', errno=[%d]", TLIBC_SRC_FILE, __LINE__, run.line.c_str(), run.status);
        return -1;
    }
    return 0;
}

int TERVLvmGetLVPath(const char *szDevPath, char *szLVPath, int size)
{
    if (szDevPath == nullptr || szLVPath == nullptr || size <= 0) return -1;
    // Only lines of this very device: matching the text anywhere in the line
    // would take "/dev/md20" for "/dev/md2".
    auto report = ToolRun("/sbin/pvs -o pv_name,vg_name,lv_name,origin --noheading --separator %s", {":"});
    // The first line that names a volume on the device decides. A report without such a line, an
    // empty one included, falls through to the -1 at the end.
    for (const auto &line : ToolLines(report.output)) {
        std::string_view rest(line);
        // On a blank line the search gives npos, which the minimum turns into the full length; the
        // rest is then empty instead of being cut past its end.
        rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of(" \t")));
        size_t pvEnd = rest.find(':');
        // The whole first column is compared. Without a colon pvEnd is npos and the full line is
        // taken, so a line holding nothing but the device name gets to the error below.
        if (rest.substr(0, pvEnd) != szDevPath) continue;
        if (pvEnd == std::string_view::npos) {
            syslog(LOG_ERR, "%s:%d szBuf=%s", TLIBC_SRC_FILE, __LINE__, line.c_str());
            return -1;
        }
        std::string_view vg = rest.substr(pvEnd + 1);
        size_t vgEnd = vg.find(':');
        if (vgEnd == std::string_view::npos) {
            syslog(LOG_ERR, "%s:%d pvg=%s", TLIBC_SRC_FILE, __LINE__, std::string(vg).c_str());
            return -1;
        }
        std::string_view lv = vg.substr(vgEnd + 1);
        // The colon looked for here is the one before the origin column. That column is requested
        // although its value is not used; without it the volume name would end the line and be
        // taken for a broken one.
        size_t lvEnd = lv.find(':');
        if (lvEnd == std::string_view::npos) {
            syslog(LOG_ERR, "%s:%d plv=%s", TLIBC_SRC_FILE, __LINE__, std::string(lv).c_str());
            return -1;
        }
        // A segment of free space names no volume; "/dev/vgN/" would stand
        // for the whole group.
        if (lvEnd == 0) continue;
        // For /dev/md2 the line "  /dev/md2:vg1:volume_1:" gives /dev/vg1/volume_1.
        std::string path = "/dev/" + std::string(vg.substr(0, vgEnd)) + "/" + std::string(lv.substr(0, lvEnd));
        snprintf(szLVPath, static_cast<size_t>(size), "%s", path.c_str());
        return 0;
    }
    return -1;
}

int TERVLvmLVUUIDGet(const char *szLVPath, char *szUUID, int size)
{
    if (szLVPath == nullptr || szUUID == nullptr || size <= 0) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    auto report = ToolRun("lvs --noheading -o lv_uuid %s", {szLVPath});
    if (!report.started) {
        syslog(LOG_ERR, "%s:%d Failed to do '%s', errno=%m", TLIBC_SRC_FILE, __LINE__, report.line.c_str());
        return -1;
    }
    auto lines = ToolLines(report.output);
    // No output gives 0 with szUUID untouched, so a caller that wants to notice this clears the
    // buffer first.
    if (lines.empty()) return 0;
    // The trimming works in place on a C string, so the line is copied into a buffer of its own
    // and terminated by hand.
    std::vector<char> first(lines[0].begin(), lines[0].end());
    first.push_back('\0');
    TLIBCStrTrimSpace(first.data(), nullptr);
    snprintf(szUUID, static_cast<size_t>(size), "%s", first.data());
    return 0;
}

int TERVLvmPathParse(const char *szPath, LVM_PATH_INFO *pInfo)
{
    if (szPath == nullptr || pInfo == nullptr) {
        return TERV_BAD_PARAMETERS();
    }
    static const char kPrefix[] = "/dev/vg";
    const char *digits = szPath + sizeof(kPrefix) - 1;
    // The prefix is tested first, so the character behind it is read only when the path is long
    // enough; at worst it is the terminator. The digit test then refuses /dev/vg and /dev/vgdata.
    if (strncmp(szPath, kPrefix, sizeof(kPrefix) - 1) != 0 || !isdigit(static_cast<unsigned char>(*digits))) {
        syslog(LOG_ERR, "%s:%d Unsupported vg path: %s", TLIBC_SRC_FILE, __LINE__, szPath);
        return -1;
    }
    char *end = nullptr;
    long number = strtol(digits, &end, 10);
    // The result is filled aside, so *pInfo changes only on success, and the zeroed start leaves
    // the volume name empty unless the path has one.
    LVM_PATH_INFO info{};
    info.vgNumber = static_cast<int>(number);
    snprintf(info.szVGPath, sizeof(info.szVGPath), "/dev/vg%d", info.vgNumber);
    snprintf(info.szVGName, sizeof(info.szVGName), "vg%d", info.vgNumber);
    // /dev/vg12/volume_1 gives number 12, path /dev/vg12, name vg12 and volume volume_1, while
    // /dev/vg12 and /dev/vg12/ name no volume.
    if (*end == '/' && end[1] != '\0') snprintf(info.szLVName, sizeof(info.szLVName), "%s", end + 1);
    *pInfo = info;
    return 0;
}
