// The provider sections of the dynamic-DNS configuration file, as a list.
#include <syslog.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "terv_ddns.h"
#include "tlibc_err.h"
#include "tlibc_file_section.h"
#include "tlibc_raii.h"

// Lists the section names of a dynamic-DNS configuration file as a linked list of heap nodes. The
// names are first collected in a string list, then each is copied into a node pushed onto the
// front of the caller's list, so *ppList must hold null or a valid list on entry. The number of
// nodes added is returned, or -1, and the caller releases the list with the free function.
int TERVDDNSEnumSection(const char *szFile, TERV_DDNS_SECTION **ppList)
{
    if (szFile == nullptr || ppList == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    tlibc::SzList names(TLIBCSzListAlloc(1024));
    if (names.p == nullptr) {
        syslog(LOG_ERR, "%s(%s:%d): cannot allocate space for %s, terv_error=[%X], errno=%s/%d\n", __func__,
               TLIBC_SRC_FILE, __LINE__, "section list", TLIBCErrGet(), strerror(errno), errno);
        return -1;
    }
    int n = TLIBCFileEnumSection(szFile, &names.p);
    if (n < 0) {
        syslog(LOG_ERR, "%s(%s:%d): Failed to enum %s, ret=%d, terv_error=[%X], errno=%s/%d\n", __func__,
               TLIBC_SRC_FILE, __LINE__, TERV_DDNS_CONF_FILE, n, TLIBCErrGet(), strerror(errno), errno);
        return -1;
    }
    // A failure hands out no node: the list is put back as it came.
    TERV_DDNS_SECTION *const given = *ppList;
    int count = 0;
    for (int i = 0; i < n; ++i) {
        const char *name = TLIBCSzListGet(names.p, i);
        if (name == nullptr) {
            syslog(LOG_ERR, "%s(%s:%d): cannot get DDNSname from list, terv_error=[%X]\n", __func__, TLIBC_SRC_FILE,
                   __LINE__, TLIBCErrGet());
            // A name that cannot be had is skipped, so the count may be lower than n.
            continue;
        }
        auto *node = static_cast<TERV_DDNS_SECTION *>(calloc(1, sizeof(TERV_DDNS_SECTION)));
        if (node == nullptr) {
            TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
            syslog(LOG_ERR, "%s(%s:%d): cannot allocate space for %s, terv_error=[%X], errno=%s/%d\n", __func__,
                   TLIBC_SRC_FILE, __LINE__, name, TLIBCErrGet(), strerror(errno), errno);
            // New nodes are always in front of the given head, so freeing up to it removes just
            // those added here.
            while (*ppList != given) {
                TERV_DDNS_SECTION *added = *ppList;
                *ppList = added->next;
                free(added);
            }
            return -1;
        }
        snprintf(node->name, sizeof node->name, "%s", name);
        // Pushing at the front reverses the order: sections A and B added to a list X give B, A,
        // X.
        node->next = *ppList;
        *ppList = node;
        ++count;
    }
    return count;
}

void TERVDDNSSectionListFree(TERV_DDNS_SECTION *pList)
{
    while (pList != nullptr) {
        // Read before the node is freed, since its link is gone afterwards.
        TERV_DDNS_SECTION *next = pList->next;
        free(pList);
        pList = next;
    }
}
