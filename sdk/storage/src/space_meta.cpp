// The space meta file: descriptions and reuse ids per space, read, searched and written.
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "terv_space_meta.h"
#include "tlibc_err.h"
#include "tlibc_file_section.h"
#include "tlibc_fixed_path.h"
#include "tlibc_raii.h"
#include "tlibc_szhash.h"
#include "tlibc_szlist.h"

namespace {

// Opens the meta file for a rewrite in place. A new file is readable by all
// and writable by root whatever the process's mask (which the storage code
// leaves at 0).
tlibc::File OpenForRewrite()
{
    // O_EXCL makes the open fail when the name exists, which separates a new file, whose mode is
    // set below, from an old one, which is opened another way and truncated.
    int fd = open(SPACE_META_FILE, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
        // The mode given to open is reduced by the process's mask, while fchmod sets exactly 0644.
        fchmod(fd, 0644);
    } else if (errno == EEXIST) {
        // Only the file of its own: a link or FIFO put there is not written.
        fd = tlibc::OpenRegular(SPACE_META_FILE, O_WRONLY | O_TRUNC);
    }
    if (fd < 0) return nullptr;
    FILE *fp = fdopen(fd, "w");
    // Until fdopen succeeds the descriptor belongs to this function and has to be closed here.
    // Afterwards closing the stream closes it too.
    if (fp == nullptr) close(fd);
    return tlibc::File(fp);
}

// A value stays on its own line: a line break in it would start a section
// or key of its own.
void WriteValue(FILE *fp, const char *key, const char *value)
{
    // Each value is one line such as desc="a b" after a tab and a blank; a value holding "a", a
    // line feed and "b" comes out that way. The value must not be null, as the loop reads it at
    // once.
    fprintf(fp, "\t %s=\"", key);
    for (const char *p = value; *p != '\0'; ++p) fputc(*p == '\n' || *p == '\r' ? ' ' : *p, fp);
    fputs("\"\n", fp);
}

// A null want is a wildcard. The other side goes to strcmp and must not be null, so
// TERVSpaceMetaEnum replaces missing keys before it compares.
bool Matches(const char *want, const char *have) { return want == nullptr || strcmp(want, have) == 0; }

// Text longer than the field is cut to size - 1 characters and still terminated; null becomes
// empty text.
void CopyText(char *field, size_t size, const char *text) { snprintf(field, size, "%s", text ? text : ""); }

}  // namespace

SPACE_META *TERVSpaceMetaAlloc()
{
    // calloc leaves pNext null and the text fields empty, so a fresh node is already a valid list
    // of one.
    auto *meta = static_cast<SPACE_META *>(calloc(1, sizeof(SPACE_META)));
    if (meta == nullptr) TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
    return meta;
}

int TERVSpaceMetaPush(SPACE_META **ppHead, SPACE_META *pMeta)
{
    if (ppHead == nullptr || pMeta == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // Exactly one node is appended. Whatever followed pMeta is cut off first, so pushing a chain
    // would lose all but its first node. Adding at the tail keeps the entries in file order.
    pMeta->pNext = nullptr;
    SPACE_META **tail = ppHead;
    while (*tail != nullptr) tail = &(*tail)->pNext;
    *tail = pMeta;
    return 0;
}

void TERVSpaceMetaListFree(SPACE_META *pList)
{
    while (pList != nullptr) {
        // The link is read before the node that holds it is freed.
        SPACE_META *next = pList->pNext;
        free(pList);
        pList = next;
    }
}

int TERVSpaceMetaDump2File(const SPACE_META *pList)
{
    // Opening empties the old file, so pList has to be the complete set of entries. Passing just
    // one changed entry would drop the others, and a null list leaves an empty file.
    tlibc::File fp = OpenForRewrite();
    if (!fp) {
        syslog(LOG_ERR, "%s:%d failed to write space meta file [%s], errno=%m", TLIBC_SRC_FILE, __LINE__,
               SPACE_META_FILE);
        return -1;
    }
    for (const SPACE_META *m = pList; m != nullptr; m = m->pNext) {
        fprintf(fp.get(), "[%s]\n", m->szPath);
        WriteValue(fp.get(), "desc", m->szDesc);
        WriteValue(fp.get(), "reuse_space_id", m->szReuseSpaceId);
    }
    // Flushing here brings out errors that buffering hides, such as a full disk, while they can
    // still be returned; ferror covers writes that failed earlier in the loop.
    if (fflush(fp.get()) != 0 || ferror(fp.get())) {
        syslog(LOG_ERR, "%s:%d failed to write space meta file [%s], errno=%m", TLIBC_SRC_FILE, __LINE__,
               SPACE_META_FILE);
        TLIBC_ERR_SET(TLIBC_ERR_WRITE_FAILED);
        return -1;
    }
    return 0;
}

int TERVSpaceMetaEnum(const SPACE_META_FILTER *pFilter, SPACE_META **ppHead)
{
    // No file means no entries, not an error. *ppHead is not written on this path or on the -1
    // paths, so a caller should set it to null beforehand.
    if (access(SPACE_META_FILE, F_OK) != 0) return 0;
    tlibc::SzList sections(TLIBCSzListAlloc(1024));
    tlibc::SzHash keys(TLIBCSzHashAlloc(1024));
    if (sections.p == nullptr || keys.p == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    if (TLIBCFileEnumSection(SPACE_META_FILE, &sections.p) < 0) {
        syslog(LOG_ERR, "%s:%d failed to enum file sections [%s] " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
               SPACE_META_FILE, TLIBC_ERR_ARGS);
        return -1;
    }
    // All fields of this filter are null, so a caller without a filter gets every entry that can
    // be read.
    const SPACE_META_FILTER none{};
    const SPACE_META_FILTER &filter = pFilter != nullptr ? *pFilter : none;
    SPACE_META *list = nullptr;
    int count = 0;
    for (int i = 0; i < sections.p->nItem; ++i) {
        const char *name = TLIBCSzListGet(sections.p, i);
        // The section name is the space path, so this test can reject a section before its keys
        // are read.
        if (!Matches(filter.szPath, name)) continue;
        // The hash is reused between sections; without the clear, a key missing from this section
        // could show the value of the one before.
        TLIBCSzHashClear(keys.p);
        if (TLIBCFileGetSection(SPACE_META_FILE, name, &keys.p) <= 0) continue;
        const char *desc = TLIBCSzHashGetValue(keys.p, "desc");
        const char *reuse = TLIBCSzHashGetValue(keys.p, "reuse_space_id");
        if (!Matches(filter.szDesc, desc ? desc : "") || !Matches(filter.szReuseSpaceId, reuse ? reuse : "")) {
            continue;
        }
        SPACE_META *meta = TERVSpaceMetaAlloc();
        if (meta == nullptr) {
            syslog(LOG_ERR, "%s:%d failed to alloc space meta", TLIBC_SRC_FILE, __LINE__);
            continue;
        }
        CopyText(meta->szPath, sizeof(meta->szPath), name);
        CopyText(meta->szDesc, sizeof(meta->szDesc), desc);
        CopyText(meta->szReuseSpaceId, sizeof(meta->szReuseSpaceId), reuse);
        TERVSpaceMetaPush(&list, meta);
        ++count;
    }
    // *ppHead is replaced, not appended to, and the caller then frees the list with
    // TERVSpaceMetaListFree. With a null ppHead the call serves as a count and the list is
    // dropped.
    if (ppHead != nullptr) {
        *ppHead = list;
    } else {
        TERVSpaceMetaListFree(list);
    }
    return count;
}

int TERVSpaceMetaGet(const char *szPath, SPACE_META **ppHead)
{
    // A null path is refused here because the filter would treat it as a wildcard and return all
    // entries.
    if (szPath == nullptr || ppHead == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    SPACE_META_FILTER filter{szPath, nullptr, nullptr};
    int count = TERVSpaceMetaEnum(&filter, ppHead);
    if (count < 0) return -1;
    // The enumeration reports no match as 0, which this call turns into an error, so a return of 0
    // means that at least one entry was found.
    if (count == 0) {
        TLIBC_ERR_SET(TLIBC_ERR_SECTION_NOT_FOUND);
        return -1;
    }
    return 0;
}

// Returns 1 and the first match, or 0. The found node still belongs to pList and must not be freed
// by itself. Without a match *ppFound keeps its old value.
int TERVSpaceMetaSearch(const SPACE_META_FILTER *pFilter, SPACE_META *pList, SPACE_META **ppFound)
{
    if (pFilter == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return 0;
    }
    for (SPACE_META *m = pList; m != nullptr; m = m->pNext) {
        if (Matches(pFilter->szPath, m->szPath) && Matches(pFilter->szDesc, m->szDesc) &&
            Matches(pFilter->szReuseSpaceId, m->szReuseSpaceId)) {
            if (ppFound != nullptr) *ppFound = m;
            return 1;
        }
    }
    return 0;
}
