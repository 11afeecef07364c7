// The FTP chroot users, listed from their file.
#include <syslog.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "terv_ftp.h"
#include "tlibc_err.h"
#include "tlibc_file_key_value.h"
#include "tlibc_szlist.h"

// Appends the names in TERV_FTP_CHROOT_CONF to a list the caller has allocated and returns its
// item count, which includes items already there. Names with a backslash are gathered in a second
// list and merged at the end, and only when "enableduserhome" is "yes". A missing file gives 0,
// other failures -1.
int TERVFTPChrootUserEnum(TLIB_SZLIST **ppList)
{
    if (ppList == nullptr || *ppList == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    TLIB_SZLIST *domain = TLIBCSzListAlloc(512);
    if (domain == nullptr) {
        syslog(LOG_ERR, "%s (%d) Failed to malloc for list.", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    TLIBCSzListSort(*ppList, TLIBC_SZLIST_SORT_CASELESS);
    TLIBCSzListSort(domain, TLIBC_SZLIST_SORT_CASELESS);
    const bool domainUsers = TLIBCFileCheckKeyValue(TLIBC_INFO_FILE, "enableduserhome", "yes", 0) == 1;

    // Stays -1 for each jump to the cleanup until a result is known.
    int ret = -1;
    FILE *fp = fopen(TERV_FTP_CHROOT_CONF, "r");
    char *line = nullptr;
    size_t cbLine = 0;
    if (fp == nullptr) {
        if (errno == ENOENT) {
            ret = 0;
        } else {
            syslog(LOG_ERR, "%s(%d) fopen failed!! err=[%s]\n", TLIBC_SRC_FILE, __LINE__, strerror(errno));
        }
        goto out;
    }
    while (getline(&line, &cbLine, fp) >= 0) {
        if (line[0] == '\n' || line[0] == '#') continue;
        line[strcspn(line, "\n")] = '\0';
        const bool isDomain = strchr(line, '\\') != nullptr;
        if (isDomain && !domainUsers) continue;
        if (TLIBCSzListPush(isDomain ? &domain : ppList, line) < 0) {
            syslog(LOG_ERR, "%s(%d) TLIBCSzListPush failed!! err=[%d]", TLIBC_SRC_FILE, __LINE__, TLIBCErrGet());
            goto out;
        }
    }
    if (domainUsers && domain->nItem > 0 && TLIBCSzListOr(ppList, domain, 0) == nullptr) goto out;
    ret = (*ppList)->nItem;
out:
    free(line);
    // fclose must not get null, which fp is when the open failed.
    if (fp != nullptr) fclose(fp);
    TLIBCSzListSort(*ppList, TLIBC_SZLIST_SORT_NONE);
    TLIBCSzListFree(domain);
    return ret;
}
