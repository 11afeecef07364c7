// Service definition records composed from templates, copied and freed.
#include <syslog.h>

#include <cstdlib>
#include <cstring>

#include "service_conf_internal.h"
#include "terv_service_conf.h"
#include "tlibc_err.h"

namespace {

// Builds heap copies of caller-filled port and section templates, puts them at the front of the
// caller's lists, and frees such lists. A section owns its source and destination port lists and a
// definition owns its sections, so the free functions work from the outside in. A record is linked
// into the caller's list only once it is complete, so a failed call leaves that list as it was.
// Ports composed one by one are checked first, while the port lists inside a section template are
// copied as they stand.
bool GoodPortTemplate(const TERV_SERVICE_CONF_PORT &port)
{
    if (port.kind > 1 || port.isRange > 1) return false;
    if ((port.protocol & TERV_SERVICE_PROTO_BOTH) == 0) return false;
    return port.isRange == 0 || port.first <= port.last;
}

// Copies of the nodes in their order; null with 0x0200 when memory runs out.
bool CopyPortList(const TERV_SERVICE_CONF_PORT *from, TERV_SERVICE_CONF_PORT **ppTo)
{
    // tail points at the link to fill next, which keeps the source order without searching for the
    // end. An empty source leaves *ppTo untouched, so the caller must pass a link that is already
    // null.
    TERV_SERVICE_CONF_PORT **tail = ppTo;
    for (; from != nullptr; from = from->next) {
        auto *node = static_cast<TERV_SERVICE_CONF_PORT *>(calloc(1, sizeof(TERV_SERVICE_CONF_PORT)));
        if (node == nullptr) {
            TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
            syslog(LOG_ERR, "%s:%d Failed to allocate for service, terverr=" TLIBC_ERR_FMT, TLIBC_SRC_FILE,
                   __LINE__, TLIBC_ERR_ARGS);
            // The nodes copied so far stay linked in *ppTo, and the caller has to free them.
            return false;
        }
        *node = *from;
        // The struct copy also brought the source's next pointer. Clearing it keeps the two lists
        // apart and the copy terminated after each step.
        node->next = nullptr;
        *tail = node;
        tail = &node->next;
    }
    return true;
}

}  // namespace

void ServiceConfCopyText(char *to, size_t size, const char *from, size_t fromSize)
{
    size_t n = from == nullptr ? 0 : strnlen(from, fromSize);
    // size must be at least 1 to leave room for the NUL. With size 4, "http" has n = 4, which is
    // cut to 3 and stored as "htt".
    if (n >= size) n = size - 1;
    if (n > 0) memcpy(to, from, n);
    to[n] = '\0';
}

// Composes one port from the template and ignores the template's own next. New nodes go to the
// front, so composing 80 and then 443 gives the list 443, 80.
int TERVServiceComposePortInfo(const TERV_SERVICE_CONF_PORT *pTemplate, TERV_SERVICE_CONF_PORT **ppList)
{
    if (pTemplate == nullptr || ppList == nullptr || !GoodPortTemplate(*pTemplate)) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        syslog(LOG_ERR, "%s:%d Bad Parameters!" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
        return -1;
    }
    auto *node = static_cast<TERV_SERVICE_CONF_PORT *>(calloc(1, sizeof(TERV_SERVICE_CONF_PORT)));
    if (node == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        syslog(LOG_ERR, "%s:%d Failed to allocate TERV_SERVICE_CONF_PORT! " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
               TLIBC_ERR_ARGS);
        return -1;
    }
    node->kind = pTemplate->kind;
    node->isRange = pTemplate->isRange;
    node->protocol = pTemplate->protocol;
    node->first = pTemplate->first;
    node->last = pTemplate->last;
    node->next = *ppList;
    *ppList = node;
    return 0;
}

int TERVServiceComposeSectionInfo(const TERV_SERVICE_CONF_SECTION *pTemplate, TERV_SERVICE_CONF_SECTION **ppList)
{
    if (pTemplate == nullptr || ppList == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    auto *section = static_cast<TERV_SERVICE_CONF_SECTION *>(calloc(1, sizeof(TERV_SERVICE_CONF_SECTION)));
    if (section == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        syslog(LOG_ERR, "%s:%d Failed to allocate TERV_SERVICE_CONF_SECTION! " TLIBC_ERR_FMT, TLIBC_SRC_FILE,
               __LINE__, TLIBC_ERR_ARGS);
        return -1;
    }
// The sizes come from the arrays themselves, so this works only for char array fields. With a
// pointer field, sizeof would give the size of the pointer.
#define TERV_COPY_FIELD(f) ServiceConfCopyText(section->f, sizeof section->f, pTemplate->f, sizeof pTemplate->f)
    TERV_COPY_FIELD(name);
    TERV_COPY_FIELD(titleKeySection);
    TERV_COPY_FIELD(titleKey);
    TERV_COPY_FIELD(title);
    TERV_COPY_FIELD(descKeySection);
    TERV_COPY_FIELD(descKey);
    TERV_COPY_FIELD(desc);
#undef TERV_COPY_FIELD
    section->portForward = pTemplate->portForward;
    // calloc left both lists and next null, so on failure the free call releases just this section
    // and whatever part of its ports was copied.
    if (!CopyPortList(pTemplate->srcPorts, &section->srcPorts) ||
        !CopyPortList(pTemplate->dstPorts, &section->dstPorts)) {
        TERVServiceSectionListFree(section);
        return -1;
    }
    section->next = *ppList;
    *ppList = section;
    return 0;
}

void TERVServicePortListFree(TERV_SERVICE_CONF_PORT *pList)
{
    while (pList != nullptr) {
        // next is read before the node is freed, as the node must not be touched afterwards.
        TERV_SERVICE_CONF_PORT *next = pList->next;
        free(pList);
        pList = next;
    }
}

void TERVServiceSectionListFree(TERV_SERVICE_CONF_SECTION *pList)
{
    while (pList != nullptr) {
        TERV_SERVICE_CONF_SECTION *next = pList->next;
        TERVServicePortListFree(pList->srcPorts);
        TERVServicePortListFree(pList->dstPorts);
        free(pList);
        pList = next;
    }
}

void TERVServiceConfFree(TERV_SERVICE_CONF *pList)
{
    while (pList != nullptr) {
        TERV_SERVICE_CONF *next = pList->next;
        TERVServiceSectionListFree(pList->sections);
        free(pList);
        pList = next;
    }
}
