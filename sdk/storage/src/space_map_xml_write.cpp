// The space map's XML text: spaces, arrays with their members, volumes and iSCSI targets, values escaped.
#include <syslog.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <initializer_list>
#include <utility>

#include "terv_disk_info.h"
#include "terv_disk_path.h"
#include "terv_lvm.h"
#include "terv_partition.h"
#include "terv_raid.h"
#include "terv_smart.h"
#include "terv_space.h"
#include "terv_space_map.h"
#include "tlibc_err.h"

namespace {

// The length of the UTF-8 sequence at p (at most n bytes) and its code
// point; 0 for a malformed, overlong or surrogate sequence.
int DecodeUtf8(const unsigned char *p, size_t n, uint32_t &cp)
{
    // The high bits of the lead byte give the length. A stray continuation byte (0x80 to 0xBF) or
    // a byte from 0xF8 up gives 0. p[0] is read before n is looked at, so n must be at least 1.
    int len = p[0] < 0x80 ? 1 : (p[0] & 0xE0) == 0xC0 ? 2 : (p[0] & 0xF0) == 0xE0 ? 3 : (p[0] & 0xF8) == 0xF0 ? 4 : 0;
    // Checked before the loop below, so a sequence cut off by the end of the text is refused
    // without reading past it.
    if (len == 0 || static_cast<size_t>(len) > n) return 0;
    // The smallest code point each length may carry, indexed by length. The bytes C0 AF decode to
    // 0x2F, which is below 0x80, so this overlong slash is refused.
    static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // The mask drops the length bits: 0x1F for two bytes, 0x0F for three, 0x07 for four. E2 82 AC
    // starts as 2, becomes 0x82 and ends as 0x20AC, the euro sign.
    cp = len == 1 ? p[0] : p[0] & (0x7F >> len);
    for (int i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

bool XmlChar(uint32_t cp)
{
    // The character range of XML 1.0. Control characters other than tab, line feed and carriage
    // return are outside it even when written as a reference, so they have to be replaced rather
    // than escaped.
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
           (cp >= 0x10000 && cp <= 0x10FFFF);
}

// An attribute value as XML reads it back unchanged: markup characters as
// entities, tab and line breaks as references (a parser would fold them
// into blanks), and what XML cannot hold as U+FFFD.
void WriteEscaped(FILE *fp, const char *text)
{
    // A null text is written as an empty value, so callers can pass a missing field straight
    // through.
    const auto *p = reinterpret_cast<const unsigned char *>(text != nullptr ? text : "");
    size_t n = strlen(reinterpret_cast<const char *>(p));
    // Bytes that go out as they are are written as one run.
    const unsigned char *run = p;
    // Captures run and p by reference and writes what lies between them. It has to run before p
    // moves past a replaced character, or the raw character would go out as well.
    auto flush = [&] {
        if (p > run) fwrite(run, 1, static_cast<size_t>(p - run), fp);
    };
    while (n > 0) {
        uint32_t cp = 0;
        int len = DecodeUtf8(p, n, cp);
        const char *replacement = nullptr;
        char reference[16];
        // A malformed sequence gives up one byte only, so decoding starts again at the very next
        // byte and a good character after it survives. A well-formed character that XML forbids is
        // skipped whole: U+FFFE takes three bytes and becomes one U+FFFD.
        if (len == 0 || !XmlChar(cp)) {
            replacement = "\xEF\xBF\xBD";
            len = len == 0 ? 1 : len;
        } else if (cp == '&') {
            replacement = "&amp;";
        } else if (cp == '<') {
            replacement = "&lt;";
        } else if (cp == '>') {
            replacement = "&gt;";
        } else if (cp == '"') {
            replacement = "&quot;";
        } else if (cp == '\t' || cp == '\n' || cp == '\r') {
            // A tab becomes &#9; and a line feed &#10;, which a parser turns back into the same
            // character.
            snprintf(reference, sizeof reference, "&#%u;", cp);
            replacement = reference;
        }
        if (replacement != nullptr) {
            flush();
            fputs(replacement, fp);
            // The next run starts behind the replaced character, so its raw bytes are never part
            // of a later flush.
            run = p + len;
        }
        p += len;
        n -= len;
    }
    flush();
}

// One line: indent, the text before the first value, then each value
// escaped followed by the next piece of text.
void Line(FILE *fp, int depth, const char *head, std::initializer_list<std::pair<const char *, const char *>> rest)
{
    // Head and the second text of each pair go out unescaped, because they hold the markup itself.
    // Text that comes from the system belongs in the first place of a pair, where it is escaped.
    SpaceMapIndent(fp, depth);
    fputs(head, fp);
    for (const auto &[value, after] : rest) {
        WriteEscaped(fp, value);
        fputs(after, fp);
    }
    fputc('\n', fp);
}

// The constant result gives the Begin and End functions below the int return type of the function
// pointers that TargetsWrite takes.
int Plain(FILE *fp, int depth, const char *text)
{
    Line(fp, depth, text, {});
    return 0;
}

const char *LevelText(int level)
{
    switch (level) {
    case RAID_LEVEL_0: return "raid0";
    case RAID_LEVEL_1: return "raid1";
    case RAID_LEVEL_5: return "raid5";
    case RAID_LEVEL_6: return "raid6";
    case RAID_LEVEL_10: return "raid10";
    case RAID_LEVEL_LINEAR: return "linear";
    // An unknown level leaves the attribute empty; SpaceMapRaidWrite tests for this before it adds
    // the spare suffix.
    default: return "";
    }
}

const char *MemberStatus(int state)
{
    switch (state) {
    case RAID_DISK_IN_SYNC: return "normal";
    case RAID_DISK_FAULTY: return "failed";
    case RAID_DISK_ERROR: return "crashed";
    case RAID_DISK_SPARE_SLOT: return "rebuilding";
    case RAID_DISK_SPARE: return "spare";
    default: return "";
    }
}

// Writes one array member. Lookups that fail leave their attributes empty or 0, so the member is
// still listed with its status, path and slot.
void DiskWrite(FILE *fp, int depth, const RAID_DISK_LIST *member)
{
    char disk[128] = "";
    char model[128] = "";
    char firm[16] = "";
    char serial[64] = "";
    int version = 0;
    // Model, serial and layout belong to the whole disk, so the partition number has to come off
    // the member path first. If that fails, none of the three lookups is tried and the defaults
    // above are written.
    if (TERVDiskPartitionNumRemove(member->szPath, disk, sizeof(disk)) == 0) {
        if (TERVDiskLnxDiskGetModel(disk, model, sizeof(model)) < 0) model[0] = '\0';
        // The firmware text is read because the call returns it together with the serial; it does
        // not go into the XML.
        if (SmartFirmAndSerialRead(disk, firm, sizeof(firm), serial, sizeof(serial)) < 0) serial[0] = '\0';
        // The version counts only when the call returns 1; any other result is written as
        // partition_version 0.
        if (TERVPartitionCheckLayout(disk, 1, &version) != 1) version = 0;
    }
    char tail[64];
    // The fixed text is 31 characters and two ints take at most 11 each, 53 in all, so the tail is
    // never cut within its 64 bytes.
    snprintf(tail, sizeof(tail), "\" partition_version=\"%d\" slot=\"%d\">", version, member->slot);
    Line(fp, depth, "<disk status=\"",
         {{MemberStatus(member->state), "\" dev_path=\""}, {member->szPath, "\" model=\""}, {model, "\" serial=\""},
          {serial, tail}});
    Plain(fp, depth, "</disk>");
}

// The volumes (lvType 1) or iSCSI targets (2) a space serves: its own one
// without a volume group, else the list of its logical volumes of that type.
void TargetsWrite(FILE *fp, const SPACE_INFO &s, int ownType, int lvType, SPACE_MAP_ELEMENT_WRITER one,
                  int (*begin)(FILE *, int), int (*end)(FILE *, int))
{
    // A cache or unused space serves neither kind, so it returns quietly and its reference element
    // stays empty. An unknown type does the same but is logged.
    switch (s.spaceType) {
    case SPACE_TYPE_VOLUME:
    case SPACE_TYPE_ISCSI:
    case SPACE_TYPE_POOL: break;
    case SPACE_TYPE_SSD_CACHE:
    case SPACE_TYPE_UNUSED: return;
    default: syslog(LOG_ERR, "%s:%d unknown space type: %d", TLIBC_SRC_FILE, __LINE__, s.spaceType); return;
    }
    // SpaceRefWrite calls this once per kind. A volume space passes here only in the volume call,
    // an iSCSI space only in the iSCSI call, and a pool in both.
    if (s.spaceType != ownType && s.spaceType != SPACE_TYPE_POOL) return;
    const LVM_VG_INFO *vg = s.pVGInfo;
    // Without a volume group the space is itself the volume or target, so a single element is
    // written with no list element around it. A pool without a volume group goes on below and gets
    // an empty list element.
    if (s.spaceType == ownType && vg == nullptr) {
        one(fp, 3, s.szReferencePath, s.szPath);
        return;
    }
    begin(fp, 3);
    // A null list is accepted and writes no elements, which keeps the begin and end tags paired.
    SpaceMapLVListWrite(fp, 4, lvType, one, vg, vg != nullptr ? vg->pLVList : nullptr);
    end(fp, 3);
}

void SpaceRefWrite(FILE *fp, const SPACE_INFO &s)
{
    Plain(fp, 2, "<reference>");
    TargetsWrite(fp, s, SPACE_TYPE_VOLUME, 1, SpaceMapVolumeWrite, SpaceMapVolumesBegin, SpaceMapVolumesEnd);
    TargetsWrite(fp, s, SPACE_TYPE_ISCSI, 2, SpaceMapIscsiTrgWrite, SpaceMapIscsiTrgsBegin, SpaceMapIscsiTrgsEnd);
    Plain(fp, 2, "</reference>");
}

}  // namespace

void SpaceMapIndent(FILE *fp, int depth)
{
    static const char kTabs[] = "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";
    // The last byte of kTabs is its terminator, hence the minus one. A depth beyond the table
    // takes further rounds, and a depth of zero or less writes nothing.
    for (int left = depth; left > 0; left -= static_cast<int>(sizeof kTabs - 1)) {
        fwrite(kTabs, 1, std::min(static_cast<size_t>(left), sizeof kTabs - 1), fp);
    }
}

int SpaceMapRaidWrite(SPACE_MAP_WRITER *pWriter, int depth, const RAID_INFO *pRaid)
{
    if (pWriter == nullptr || pWriter->fp == nullptr || pRaid == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    FILE *fp = pWriter->fp;
    bool spare = false;
    // The members are walked once here and again below, because the level attribute precedes the
    // disk elements and has to know whether any member is a spare.
    for (const RAID_DISK_LIST *d = pRaid->pDiskList; d != nullptr; d = d->pNext) spare |= d->state == RAID_DISK_SPARE;
    char level[32];
    const char *text = LevelText(pRaid->level);
    // A RAID 5 array with a spare member gives "raid5+spare". An unknown level stays empty even
    // with a spare.
    snprintf(level, sizeof(level), "%s%s", text, text[0] != '\0' && spare ? "+spare" : "");
    char tail[64];
    snprintf(tail, sizeof(tail), "\" version=\"%d.%d\">", pRaid->verMajor, pRaid->verMinor);
    Line(fp, depth, "<raid path=\"", {{pRaid->szPath, "\" uuid=\""}, {pRaid->szUUID, "\" level=\""}, {level, tail}});
    // Members are listed only at the history detail; otherwise the raid element has attributes but
    // no content.
    if (pWriter->detail == SPACE_MAP_DETAIL_HISTORY) {
        Plain(fp, depth + 1, "<disks>");
        for (const RAID_DISK_LIST *d = pRaid->pDiskList; d != nullptr; d = d->pNext) DiskWrite(fp, depth + 2, d);
        Plain(fp, depth + 1, "</disks>");
    }
    Plain(fp, depth, "</raid>");
    return 0;
}

int SpaceMapLVListWrite(FILE *fp, int depth, int lvType, SPACE_MAP_ELEMENT_WRITER pWrite, const LVM_VG_INFO *pVG,
                        const LVM_LV_INFO *pList)
{
    (void)pVG;
    // Only the stream and the writer are required. A null pList is an empty list and returns 0.
    if (fp == nullptr || pWrite == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    for (const LVM_LV_INFO *lv = pList; lv != nullptr; lv = lv->pNext) {
        if (lv->kind == lvType) pWrite(fp, depth, lv->szReference, lv->szPath);
    }
    return 0;
}

// Has the signature of SPACE_MAP_ELEMENT_WRITER, so it serves both a space's own volume and each
// logical volume in a list. In both cases the reference path becomes path and the device path
// becomes dev_path.
int SpaceMapVolumeWrite(FILE *fp, int depth, const char *szPath, const char *szDevPath)
{
    Line(fp, depth, "<volume path=\"", {{szPath, "\" dev_path=\""}, {szDevPath, "\">"}});
    Plain(fp, depth, "</volume>");
    return 0;
}

int SpaceMapIscsiTrgWrite(FILE *fp, int depth, const char *szPath, const char *szDevPath)
{
    Line(fp, depth, "<iscsitrg path=\"", {{szPath, "\" dev_path=\""}, {szDevPath, "\">"}});
    Plain(fp, depth, "</iscsitrg>");
    return 0;
}

int SpaceMapVolumesBegin(FILE *fp, int depth) { return Plain(fp, depth, "<volumes>"); }

int SpaceMapVolumesEnd(FILE *fp, int depth) { return Plain(fp, depth, "</volumes>"); }

int SpaceMapIscsiTrgsBegin(FILE *fp, int depth) { return Plain(fp, depth, "<iscsitrgs>"); }

int SpaceMapIscsiTrgsEnd(FILE *fp, int depth) { return Plain(fp, depth, "</iscsitrgs>"); }

int SpaceMapXmlWrite(SPACE_MAP_WRITER *pWriter, const SPACE_INFO *pList)
{
    // A null pList is not an error: it gives a document with an empty spaces element.
    if (pWriter == nullptr || pWriter->fp == nullptr) {
        syslog(LOG_ERR, "%s:%d bad parameters", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    FILE *fp = pWriter->fp;
    fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<spaces>\n", fp);
    for (const SPACE_INFO *s = pList; s != nullptr; s = s->pNext) {
        Line(fp, 1, "<space path=\"", {{s->szPath, "\" reference=\""}, {s->szReferencePath, "\" >"}});
        Plain(fp, 2, "<device>");
        if (const LVM_VG_INFO *vg = s->pVGInfo; vg != nullptr) {
            // At their longest, the fixed text, one int, "crashed" and three 20-digit sizes come
            // to 150 characters, which fits with the terminator. A further attribute needs a
            // larger buffer, or the closing quote and bracket are cut off.
            char tail[160];
            snprintf(tail, sizeof(tail),
                     "\" designed_pv_counts=\"%d\" status=\"%s\" total_size=\"%llu\" free_size=\"%llu\" "
                     "pe_size=\"%llu\">",
                     vg->designedPVCount, vg->status == 1 ? "normal" : "crashed",
                     static_cast<unsigned long long>(vg->ullTotalSize),
                     static_cast<unsigned long long>(vg->ullFreeSize), static_cast<unsigned long long>(vg->ullPESize));
            Line(fp, 3, "<lvm path=\"", {{vg->szPath, "\" uuid=\""}, {vg->szUUID, tail}});
            Plain(fp, 4, "<raids>");
            for (const RAID_LIST *r = s->pRaidList; r != nullptr; r = r->pNext) {
                // A node without array details is skipped here, since SpaceMapRaidWrite would set
                // a bad-parameter error for it.
                if (r->pRaidInfo != nullptr) SpaceMapRaidWrite(pWriter, 5, r->pRaidInfo);
            }
            Plain(fp, 4, "</raids>");
            Plain(fp, 3, "</lvm>");
        } else if (s->pRaidList != nullptr && s->pRaidList->pRaidInfo != nullptr) {
            // Without a volume group only the first array of the list is written, directly inside
            // device, with no lvm or raids element around it.
            SpaceMapRaidWrite(pWriter, 3, s->pRaidList->pRaidInfo);
        }
        Plain(fp, 2, "</device>");
        SpaceRefWrite(fp, *s);
        Plain(fp, 1, "</space>");
    }
    // The stream is neither flushed nor closed here; it stays with the caller who put it into
    // pWriter.
    fputs("</spaces>\n", fp);
    return 0;
}
