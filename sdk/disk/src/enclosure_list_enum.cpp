// The list of enclosures, one per expander found.
#include <syslog.h>

#include "terv_enclosure.h"
#include "tlibc_check.h"
#include "tlibc_raii.h"
#include "tlibc_szlist.h"

// Builds a list of filled records for the expanders whose model is in the built-in table. Each
// record is initialised with its model id, then filled by TERVEnclosureInfoGet, and linked in
// last, so a record that failed to fill never enters the list. Such an expander is skipped and
// reported through notReady, while a failed initialisation gives up the whole list.
int TERVEnclosureListEnum(ENCLOSURE_LIST **ppList)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != ppList)) return -1;
    tlibc::SzList names(TLIBCSzListAlloc(512));
    if (names.p == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    if (TERVEnclosureExpanderEnum(&names.p) != 0) {
        syslog(LOG_ERR, "%s:%d TERVEnclosureExpanderEnum() failed. [0x%04X]", TLIBC_SRC_FILE, __LINE__,
               TLIBCErrGet());
        return -1;
    }
    ENCLOSURE_LIST *head = nullptr;
    ENCLOSURE_LIST **tail = &head;
    bool dropped = false;
    for (int i = 0; i < names.p->nItem; ++i) {
        const char *name = TLIBCSzListGet(names.p, i);
        int modelId = TERVEnclosureModelIdGet(name);
        if (modelId == TERV_ENC_MODEL_NONE) continue;
        ENCLOSURE_INFO *info = nullptr;
        if (TERVEnclosureInfoInit(&info, modelId) != 0) {
            syslog(LOG_ERR, "%s:%d TERVEnclosureInfoInit() failed. encID:%d [0x%04X]", TLIBC_SRC_FILE, __LINE__,
                   modelId, TLIBCErrGet());
            TERVEnclosureListFree(head);
            return -1;
        }
        if (TERVEnclosureInfoGet(name, info) != 0) {
            syslog(LOG_ERR, "%s:%d TERVEnclosureInfoGet() failed, encName:%s, please wait it become ready[0x%04X]",
                   TLIBC_SRC_FILE, __LINE__, name, TLIBCErrGet());
            TERVEnclosureInfoFree(info);
            dropped = true;
            continue;
        }
        if (TERVEnclosureListInit(tail) != 0) {
            syslog(LOG_ERR, "%s:%d TERVEnclosureListInit() failed. [0x%04X]", TLIBC_SRC_FILE, __LINE__,
                   TLIBCErrGet());
            // The record is not linked to a node yet, so freeing the list would not reach it.
            TERVEnclosureInfoFree(info);
            TERVEnclosureListFree(head);
            return -1;
        }
        (*tail)->info = info;
        tail = &(*tail)->next;
    }
    if (head == nullptr) {
        syslog(LOG_ERR, "%s:%d failed to get enclosure head, please check enclosure firmware/hardware",
               TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_NOT_EXIST);
        return -1;
    }
    // Set after the loop because a later expander may be the one that was dropped. If one of three
    // fails, the two remaining nodes both carry notReady 1.
    for (ENCLOSURE_LIST *node = head; node != nullptr; node = node->next) node->notReady = dropped ? 1 : 0;
    *ppList = head;
    return 0;
}
