// Reading the space map's XML into space records.
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "terv_lvm.h"
#include "terv_raid.h"
#include "terv_space.h"
#include "terv_space_map.h"
#include "tlibc_err.h"
#include "tlibc_szlist.h"
#include "tlibc_raii.h"

namespace {

// The type is tested first because the whitespace between elements arrives as text nodes, which
// have a name too. Names must match exactly, including case.
bool Named(const xmlNode *node, const char *name)
{
    return node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, BAD_CAST name) == 0;
}

// The attributes of an element as name and value texts.
std::vector<std::pair<std::string, std::string>> Attributes(const xmlNode *node)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (const xmlAttr *a = node->properties; a != nullptr; a = a->next) {
        // libxml hands out a newly allocated string here, or null, which becomes an empty text.
        // The value is copied into the pair and then has to be given back with xmlFree.
        xmlChar *value = xmlNodeListGetString(node->doc, a->children, 1);
        out.emplace_back(reinterpret_cast<const char *>(a->name),
                         value != nullptr ? reinterpret_cast<const char *>(value) : "");
        xmlFree(value);
    }
    return out;
}

// N comes from the array's own type, so the bound cannot disagree with the field. Longer text is
// cut to N - 1 characters and the field is still terminated.
template <size_t N>
void Copy(char (&field)[N], const std::string &value)
{
    snprintf(field, N, "%s", value.c_str());
}

void UnknownAttr(const std::string &name)
{
    syslog(LOG_ERR, "%s:%d Unknown attr: '%s'", TLIBC_SRC_FILE, __LINE__, name.c_str());
}

// Matches by prefix, so the order of the table counts: "raid10" also begins with "raid1" and has
// to be tried before it. Empty or unknown text gives 0, which SpaceMapRaidParse stores as the
// level without refusing the array.
int LevelBit(const std::string &text)
{
    static const std::pair<const char *, int> kLevels[] = {
        {"raid6", RAID_LEVEL_6}, {"raid5", RAID_LEVEL_5}, {"raid10", RAID_LEVEL_10},
        {"raid1", RAID_LEVEL_1}, {"raid0", RAID_LEVEL_0}, {"linear", RAID_LEVEL_LINEAR},
    };
    if (text.empty()) {
        syslog(LOG_ERR, "%s:%d bad parameters", TLIBC_SRC_FILE, __LINE__);
        return 0;
    }
    for (const auto &[name, bit] : kLevels) {
        if (text.compare(0, strlen(name), name) == 0) return bit;
    }
    syslog(LOG_ERR, "%s:%d bad parameters: raid_level='%s'", TLIBC_SRC_FILE, __LINE__, text.c_str());
    return 0;
}

// The volume group of an lvm element, or null when it is dropped.
LVM_VG_INFO *LvmParse(xmlNode *node, SPACE_INFO *space)
{
    LVM_VG_INFO *vg = TERVLvmVGInfoAlloc();
    if (vg == nullptr) return nullptr;
    for (const auto &[name, value] : Attributes(node)) {
        if (name == "path") {
            Copy(vg->szPath, value);
            // "/dev/vg1" gives the name "vg1", which SpaceMapLVAdd needs for mapper paths. With
            // another prefix the name is not set, but the group is kept.
            if (value.compare(0, 5, "/dev/") == 0) {
                Copy(vg->szName, value.substr(5));
            } else {
                syslog(LOG_ERR, "%s:%d Bad vg path: %s", TLIBC_SRC_FILE, __LINE__, value.c_str());
            }
        } else if (name == "designed_pv_counts") {
            vg->designedPVCount = atoi(value.c_str());
        } else if (name == "uuid") {
            Copy(vg->szUUID, value);
        } else if (name == "status") {
            vg->status = value == "normal" ? 1 : 0;
        } else if (name == "total_size") {
            vg->ullTotalSize = strtoull(value.c_str(), nullptr, 10);
        } else if (name == "free_size") {
            vg->ullFreeSize = strtoull(value.c_str(), nullptr, 10);
        } else if (name == "pe_size") {
            vg->ullPESize = strtoull(value.c_str(), nullptr, 10);
        } else {
            UnknownAttr(name);
            // An unknown attribute drops the whole group, and since the children are read only
            // after this loop, none of its arrays reach the space either.
            TERVLvmVGInfoFree(vg);
            return nullptr;
        }
    }
    for (xmlNode *raids = node->children; raids != nullptr; raids = raids->next) {
        if (!Named(raids, "raids")) continue;
        for (xmlNode *raid = raids->children; raid != nullptr; raid = raid->next) {
            if (Named(raid, "raid")) SpaceMapRaidParse(raid, space);
        }
    }
    // This must follow the loop above, since it lists what the space holds by now: arrays
    // "/dev/md2" and "/dev/md3" give those two paths as physical volumes. Arrays pushed by a raid
    // element ahead of the lvm one are included too.
    for (const RAID_LIST *r = space->pRaidList; r != nullptr; r = r->pNext) {
        if (r->pRaidInfo != nullptr) TLIBCSzListPush(&vg->pPVList, r->pRaidInfo->szPath);
    }
    vg->useCount = 1;
    return vg;
}

// Arrays may stand inside an lvm element or directly under the device; both ways they end up in
// pRaidList. A later lvm element replaces the group of an earlier one, but only if it parses, so a
// bad one does not remove a good one.
void DeviceParse(xmlNode *device, SPACE_INFO *space)
{
    for (xmlNode *child = device->children; child != nullptr; child = child->next) {
        if (Named(child, "lvm")) {
            LVM_VG_INFO *vg = LvmParse(child, space);
            if (vg != nullptr) {
                TERVLvmVGInfoFree(space->pVGInfo);
                space->pVGInfo = vg;
            }
        } else if (Named(child, "raid")) {
            SpaceMapRaidParse(child, space);
        }
    }
}

// Two shapes are read. Under "volumes" or "iscsitrgs" the space keeps its type, so the entries of
// a pool become logical volumes in TargetParse. A "volume" or "iscsitrg" directly below says what
// the space itself is.
void ReferenceParse(xmlNode *reference, SPACE_INFO *space)
{
    for (xmlNode *child = reference->children; child != nullptr; child = child->next) {
        if (Named(child, "volumes") || Named(child, "iscsitrgs")) {
            bool volumes = Named(child, "volumes");
            for (xmlNode *e = child->children; e != nullptr; e = e->next) {
                if (volumes && Named(e, "volume")) SpaceMapVolumeParse(e, space);
                if (!volumes && Named(e, "iscsitrg")) SpaceMapIscsiTrgParse(e, space);
            }
        } else if (Named(child, "volume")) {
            // The type has to be set before the call, as TargetParse compares it with its own to
            // decide that the element names this space.
            space->spaceType = SPACE_TYPE_VOLUME;
            SpaceMapVolumeParse(child, space);
        } else if (Named(child, "iscsitrg")) {
            space->spaceType = SPACE_TYPE_ISCSI;
            SpaceMapIscsiTrgParse(child, space);
        }
    }
}

// Derives the type from the reference: "/volume1" is a volume, "@storage_pool" and "@unused" must
// match in full, and whatever fits no case is taken as iSCSI.
void ReferenceAttr(SPACE_INFO *space, const std::string &value)
{
    std::string kept = value;
    if (value.compare(0, 7, "/volume") == 0) {
        space->spaceType = SPACE_TYPE_VOLUME;
    } else if (value == "@storage_pool") {
        space->spaceType = SPACE_TYPE_POOL;
    } else if (value == "@unused") {
        space->spaceType = SPACE_TYPE_UNUSED;
    } else if (value.compare(0, 10, "@ssd_cache") == 0) {
        space->spaceType = SPACE_TYPE_SSD_CACHE;
        // The prefix with its colon is 11 characters, so "@ssd_cache:/volume1" keeps "/volume1"
        // and a bare "@ssd_cache" keeps nothing. MapReference in the dump puts the prefix back.
        kept = value.size() > 11 ? value.substr(11) : "";
    } else {
        space->spaceType = SPACE_TYPE_ISCSI;
    }
    Copy(space->szReferencePath, kept);
    // Uses szPath as it is at this moment, so the path attribute has to stand before the reference
    // attribute in the element.
    Copy(space->szPoolPath, space->szPath);
}

SPACE_INFO *SpaceParse(xmlNode *node)
{
    SPACE_INFO *space = TERVSpaceInfoAlloc();
    if (space == nullptr) {
        xmlChar *path = xmlGetProp(node, BAD_CAST "path");
        syslog(LOG_ERR, "%s:%d Failed to alloc for space name='%s'", TLIBC_SRC_FILE, __LINE__,
               path != nullptr ? reinterpret_cast<const char *>(path) : "");
        xmlFree(path);
        return nullptr;
    }
    // Attributes go first because the reference attribute sets the type that the child elements
    // are judged by. Other attributes are ignored here, while lvm and raid elements are refused
    // for an unknown one.
    for (const auto &[name, value] : Attributes(node)) {
        if (name == "path") Copy(space->szPath, value);
        if (name == "reference") ReferenceAttr(space, value);
    }
    // Children are taken in document order, and a pool needs its device before its reference:
    // SpaceMapLVAdd hangs volumes on the group that DeviceParse sets. A child that fails to parse
    // does not drop the space.
    for (xmlNode *child = node->children; child != nullptr; child = child->next) {
        if (Named(child, "device")) DeviceParse(child, space);
        if (Named(child, "reference")) ReferenceParse(child, space);
    }
    return space;
}

// "path" and "dev_path" of a volume or iscsitrg element; false for another
// attribute.
bool PathAttrs(xmlNode *node, std::string &path, std::string &devPath)
{
    for (const auto &[name, value] : Attributes(node)) {
        if (name == "path") {
            path = value;
        } else if (name == "dev_path") {
            devPath = value;
        } else {
            UnknownAttr(name);
            return false;
        }
    }
    return true;
}

// Handles volumes and iSCSI targets alike. If the space already has the given type, the element
// describes the space itself and only its reference is set; in a pool it describes one logical
// volume. Other pairings are an error, for example a volume under an unused space.
int TargetParse(xmlNode *node, SPACE_INFO *space, int type)
{
    if (node == nullptr || space == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    std::string path;
    std::string devPath;
    if (!PathAttrs(node, path, devPath)) return -1;
    if (space->spaceType == type) {
        Copy(space->szReferencePath, path);
        return 0;
    }
    if (space->spaceType == SPACE_TYPE_POOL) return SpaceMapLVAdd(space, type, path.c_str(), devPath.c_str());
    if (type == SPACE_TYPE_VOLUME) {
        syslog(LOG_ERR, "%s:%d can not distinguish which space it is referenced: %d", TLIBC_SRC_FILE, __LINE__,
               space->spaceType);
    } else {
        syslog(LOG_ERR, "%s:%d not iscsitrg tag", TLIBC_SRC_FILE, __LINE__);
    }
    return -1;
}

}  // namespace

int SpaceMapRaidParse(xmlNode *pNode, SPACE_INFO *pSpace)
{
    RAID_INFO *raid = pNode != nullptr && pSpace != nullptr ? TERVRaidInfoAlloc() : nullptr;
    if (raid == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    for (const auto &[name, value] : Attributes(pNode)) {
        if (name == "path") {
            Copy(raid->szPath, value);
        } else if (name == "uuid") {
            Copy(raid->szUUID, value);
        } else if (name == "level") {
            raid->level = LevelBit(value);
        } else if (name != "version") {
            // Reached for names other than the four known ones; "version" is accepted though its
            // value is not kept.
            UnknownAttr(name);
            TERVRaidInfoFree(raid);
            return -1;
        }
    }
    if (TERVRaidListPush(&pSpace->pRaidList, raid) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to push RAID: '%s'", TLIBC_SRC_FILE, __LINE__, raid->szPath);
        TERVRaidInfoFree(raid);
        return -1;
    }
    pSpace->pRaidList->useCount = 1;
    return 0;
}

int SpaceMapVolumeParse(xmlNode *pNode, SPACE_INFO *pSpace) { return TargetParse(pNode, pSpace, SPACE_TYPE_VOLUME); }

int SpaceMapIscsiTrgParse(xmlNode *pNode, SPACE_INFO *pSpace) { return TargetParse(pNode, pSpace, SPACE_TYPE_ISCSI); }

// Adds one logical volume to the pool's group. Of szDevPath only the part after the last slash is
// used; the paths are built anew from the group. With group "/dev/vg1" and "/dev/vg1/volume_1" the
// name is "volume_1" and the mapper path "/dev/mapper/vg1-volume_1".
int SpaceMapLVAdd(SPACE_INFO *pSpace, int lvType, const char *szPath, const char *szDevPath)
{
    if (pSpace == nullptr || szPath == nullptr || szDevPath == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    LVM_VG_INFO *vg = pSpace->pVGInfo;
    if (vg == nullptr) {
        syslog(LOG_ERR, "%s:%d <reference> SHOULD not be in front of <devices>", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    const char *slash = strrchr(szDevPath, '/');
    if (slash == nullptr) {
        syslog(LOG_ERR, "%s:%d not lv path: %s", TLIBC_SRC_FILE, __LINE__, szDevPath);
        return -1;
    }
    LVM_LV_INFO *lv = TERVLvmLVInfoAlloc();
    if (lv == nullptr) return -1;
    lv->kind = lvType;
    snprintf(lv->szReference, sizeof(lv->szReference), "%s", szPath);
    snprintf(lv->szName, sizeof(lv->szName), "%s", slash + 1);
    snprintf(lv->szPath, sizeof(lv->szPath), "%s/%s", vg->szPath, lv->szName);
    snprintf(lv->szMapperPath, sizeof(lv->szMapperPath), "/dev/mapper/%s-%s", vg->szName, lv->szName);
    return TERVLvmLVInfoListAppend(&vg->pLVList, lv);
}

// Returns the number of spaces read, 0 when the file does not exist, or -1 with the error set.
// *ppHead is written only after the root element has been accepted, so callers should start with a
// null pointer.
int TERVSpaceMapFileParse(const char *szPath, SPACE_INFO **ppHead)
{
    if (szPath == nullptr || strstr(szPath, ".xml") == nullptr || ppHead == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    if (access(szPath, F_OK) != 0) return 0;
    // No network, no entities or DTDs from outside, and no messages on
    // standard error.
    tlibc::Owner<xmlParserCtxt, xmlFreeParserCtxt> ctxt(xmlNewParserCtxt());
    tlibc::Owner<xmlDoc, xmlFreeDoc> doc(
        ctxt ? xmlCtxtReadFile(ctxt.get(), szPath, nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING)
             : nullptr);
    if (!doc) {
        syslog(LOG_ERR, "%s:%d Failed to parse %s\n", TLIBC_SRC_FILE, __LINE__, szPath);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_FORMAT);
        return -1;
    }
    xmlNode *root = xmlDocGetRootElement(doc.get());
    if (root == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to get root node from %s\n", TLIBC_SRC_FILE, __LINE__, szPath);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_FORMAT);
        return -1;
    }
    if (!Named(root, "spaces")) {
        syslog(LOG_ERR, "%s:%d Bad root tag name %s\n", TLIBC_SRC_FILE, __LINE__,
               reinterpret_cast<const char *>(root->name));
        TLIBC_ERR_SET(TLIBC_ERR_BAD_FORMAT);
        return -1;
    }
    SPACE_INFO *list = nullptr;
    // Each space is pushed onto the empty link after the last one: the same
    // list as a push from the head, without walking it for every space.
    SPACE_INFO **tail = &list;
    int count = 0;
    for (xmlNode *node = root->children; node != nullptr; node = node->next) {
        if (!Named(node, "space")) continue;
        SPACE_INFO *space = SpaceParse(node);
        if (space == nullptr) continue;
        if (TERVSpaceInfoPush(tail, space) < 0) {
            TERVSpaceInfoListFree(space);
            continue;
        }
        // Moves on only after a successful push, so tail never points into a space that was freed.
        tail = &space->pNext;
        ++count;
    }
    *ppHead = list;
    return count;
}
