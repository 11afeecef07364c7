// The web server's virtual hosts and their ports, read from its configuration files.
#include <syslog.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "terv_vhost.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"
#include "tlibc_str.h"

namespace {


// The text after the last blank of the line, or without one after its last
// tab; null when it has neither.
const char *LastValue(const char *line)
{
    const char *at = strrchr(line, ' ');
    if (at == nullptr) at = strrchr(line, '\t');
    return at == nullptr ? nullptr : at + 1;
}

// One line of the file, trimmed; false at the end of the file.
bool ReadLine(FILE *fp, std::string *line)
{
    line->clear();
    // The character is kept as an int so that the end of the file stays distinct from a byte of
    // value 255.
    int c;
    while ((c = fgetc(fp)) != EOF && c != '\n') line->push_back(static_cast<char>(c));
    // A last line without a newline is still delivered: "a\nb" yields "a", then "b", then false. A
    // blank line in the middle yields true with empty text.
    return c != EOF || !line->empty();
}

// Also takes a node whose strings were not both allocated, since free accepts null. It does not
// follow next, so the rest of a list is left alone.
void FreeNode(TERV_VHOST_INFO *node)
{
    if (node == nullptr) return;
    free(node->server_name);
    free(node->document_root);
    free(node);
}

// Parses one file, appending its hosts to *ppTail. False on failure.
bool ParseFile(const char *path, int ssl, TERV_VHOST_INFO ***ppTail, int *pCount)
{
    tlibc::File fp(fopen(path, "r"));
    if (!fp) {
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        syslog(LOG_ERR, "%s:%d Fail to open [%s] file. errno=%d/%m", TLIBC_SRC_FILE, __LINE__, path, errno);
        return false;
    }
    // The host being read belongs to this function until its closing tag links it into the list.
    TERV_VHOST_INFO *node = nullptr;
    // Tells whether a section has begun and not yet closed. It stays true for a skipped section,
    // whose node is already gone.
    bool open = false;
    bool skipped = false;
    // Remembers whether the last line that was not passed over was a closing tag; blank lines,
    // comments and port lines do not change it.
    bool lastClosed = false;
    // Captures node by reference, so it frees whichever host is unfinished at that moment. Hosts
    // already linked stay in the list for the caller to free.
    auto fail = [&node]() {
        FreeNode(node);
        return false;
    };
    std::string raw;
    while (ReadLine(fp.get(), &raw)) {
        // The trim works inside the string's own buffer and does not update its size, so the text
        // is read as a C string from here on.
        if (TLIBCStrTrimSpace(raw.data(), nullptr) < 0) {
            syslog(LOG_ERR, "%s:%d TLIBCStrTrimSpace() failed! szBuf[%s], errno=[0x%04X]", TLIBC_SRC_FILE, __LINE__,
                   raw.c_str(), TLIBCErrGet());
            return fail();
        }
        const char *line = raw.c_str();
        if (*line == '\0' || *line == '#' || tlibc::StartsWith(line, "Listen") ||
            tlibc::StartsWith(line, "NameVirtualHost")) {
            continue;
        }
        bool closing = strcmp(line, "</VirtualHost>") == 0;
        if (tlibc::StartsWith(line, "<VirtualHost")) {
            // Sections can't nest; a second opening tag would overwrite the node still being
            // filled.
            if (open) {
                TLIBC_ERR_SET(TLIBC_ERR_BAD_FORMAT);
                syslog(LOG_ERR, "%s:%d VHost wrong format!" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
                return fail();
            }
            // Zeroed memory leaves next null, so a host appended at the tail also ends the list.
            node = static_cast<TERV_VHOST_INFO *>(calloc(1, sizeof(TERV_VHOST_INFO)));
            if (node != nullptr) {
                // Both strings are allocated from the start, so later code can test their first
                // character and free them without a null check.
                node->server_name = strdup("");
                node->document_root = strdup("");
            }
            if (node == nullptr || node->server_name == nullptr || node->document_root == nullptr) {
                TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
                syslog(LOG_ERR, "%s:%d Failed to malloc.", TLIBC_SRC_FILE, __LINE__);
                return fail();
            }
            node->ssl = ssl;
            std::string address = line;
            address.pop_back();  // the ">"
            // The port follows the last colon: "<VirtualHost *:443>" gives 443, and "<VirtualHost
            // *>" has no colon and gives 0. Searching from the end keeps the colons inside an IPv6
            // address out of it.
            size_t colon = address.rfind(':');
            node->port = colon == std::string::npos ? 0 : atoi(address.c_str() + colon + 1);
            open = true;
            skipped = false;
        } else if (closing) {
            // Refuses a closing tag that follows another one with nothing but passed-over lines
            // between them.
            if (lastClosed) {
                TLIBC_ERR_SET(TLIBC_ERR_BAD_FORMAT);
                syslog(LOG_ERR, "%s:%d VHost wrong format!" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
                return fail();
            }
            // A host needs both a name and a folder to be listed; an incomplete one is freed and
            // not counted. When linked, it goes into the slot the tail points at, and the tail
            // moves on to its next field, where the following host or file continues.
            if (node != nullptr && node->server_name[0] != '\0' && node->document_root[0] != '\0') {
                **ppTail = node;
                *ppTail = &node->next;
                ++*pCount;
            } else {
                FreeNode(node);
            }
            // The list may own the node now, so the pointer is cleared to keep the cleanup at the
            // end or in fail from freeing it again.
            node = nullptr;
            open = false;
            skipped = false;
        } else if (!skipped && (tlibc::StartsWith(line, "ServerName") || tlibc::StartsWith(line, "DocumentRoot"))) {
            // Past this check node is not null: an open section loses its node only when it is
            // skipped, and skipped sections do not enter this branch.
            if (!open) {
                TLIBC_ERR_SET(TLIBC_ERR_BAD_FORMAT);
                syslog(LOG_ERR, "%s:%d VHost wrong format: section not start with \"<VirtualHost\"", TLIBC_SRC_FILE,
                       __LINE__);
                return fail();
            }
            if (tlibc::StartsWith(line, "ServerName")) {
                const char *value = LastValue(line);
                // A name without a value is logged and reading goes on; if no later line gives a
                // name, the closing tag drops the host.
                if (value == nullptr) {
                    syslog(LOG_ERR, "%s:%d The line format is wrong!! szLine=%s.", TLIBC_SRC_FILE, __LINE__, line);
                    syslog(LOG_ERR, "%s:%d Failed to parse value in the virtual host file [%s], szBuf=[%s]",
                           TLIBC_SRC_FILE, __LINE__, path, line);
                } else if (*value == '*') {
                    // A name that starts with "*" drops the whole host. The section stays open, so
                    // its closing tag is still matched, while its remaining name and folder lines
                    // are ignored.
                    FreeNode(node);
                    node = nullptr;
                    skipped = true;
                } else {
                    std::string name = value;
                    size_t colon = name.rfind(':');
                    if (colon != std::string::npos) name.resize(colon);
                    char *copy = strdup(name.c_str());
                    if (copy == nullptr) {
                        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
                        return fail();
                    }
                    free(node->server_name);
                    node->server_name = copy;
                }
            } else {
                std::string root = line + strlen("DocumentRoot");
                if (TLIBCStrTrimSpace(root.data(), nullptr) < 0) {
                    syslog(LOG_ERR, "%s:%d TLIBCStrTrimSpace() failed! szBuf[%s], errno=[0x%04X]", TLIBC_SRC_FILE,
                           __LINE__, root.c_str(), TLIBCErrGet());
                    return fail();
                }
                // Keeps just the last part of the path: "/var/services/web/blog" gives "blog". A
                // path that ends in a slash gives an empty name, and the host is then dropped at
                // its closing tag.
                const char *slash = strrchr(root.c_str(), '/');
                if (slash == nullptr) {
                    TLIBC_ERR_SET(TLIBC_ERR_BAD_FORMAT);
                    syslog(LOG_ERR, "%s:%d The format of virtual host configure file[%s] is wrong!! szBuf=%s",
                           TLIBC_SRC_FILE, __LINE__, path, line);
                    return fail();
                }
                // The copy is made before the old string is freed, so on failure the node is still
                // whole for fail to release.
                char *copy = strdup(slash + 1);
                if (copy == nullptr) {
                    TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
                    return fail();
                }
                free(node->document_root);
                node->document_root = copy;
            }
        }
        lastClosed = closing;
    }
    // A section still open at the end of the file is thrown away without failing the file.
    FreeNode(node);
    return true;
}

}  // namespace

// Collects the ports of the Listen lines in file order, duplicates included. A file that can't be
// opened gives 0, not -1. After a -1 the array may already hold some ports.
int TERVVHostPortGet(const char *szPath, int *pPorts, int nPorts)
{
    if (szPath == nullptr || pPorts == nullptr || nPorts <= 0) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        syslog(LOG_ERR, "%s:%d Bad parameter!!", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    tlibc::File fp(fopen(szPath, "r"));
    if (!fp) {
        syslog(LOG_ERR, "%s:%d Fail to open [%s] file. errno=%d/%m", TLIBC_SRC_FILE, __LINE__, szPath, errno);
        return 0;
    }
    int count = 0;
    std::string raw;
    while (ReadLine(fp.get(), &raw)) {
        if (TLIBCStrTrimSpace(raw.data(), nullptr) < 0) {
            syslog(LOG_DEBUG, "%s:%d TLIBCStrTrimSpace() failed! szInput[%s], errno=[0x%04X]", TLIBC_SRC_FILE,
                   __LINE__, raw.c_str(), TLIBCErrGet());
            return -1;
        }
        const char *line = raw.c_str();
        if (!tlibc::StartsWith(line, "Listen")) continue;
        // Checked before the value is parsed, so one Listen line more than the array holds fails
        // the call even if that line is malformed.
        if (count >= nPorts) {
            TLIBC_ERR_SET(TLIBC_ERR_OUTPUT_TOO_SMALL);
            syslog(LOG_ERR, "%s:%d The number of virtual host port is greater than %d!!", TLIBC_SRC_FILE, __LINE__,
                   nPorts);
            return -1;
        }
        const char *value = LastValue(line);
        // "address:port" ("[::1]:8080" too) listens on the number after the
        // last ":".
        const char *port = value == nullptr ? nullptr : strrchr(value, ':');
        port = port != nullptr ? port + 1 : value;
        // Covers a line without a value, where both pointers are null. The cast is needed because
        // isdigit is undefined for negative char values.
        if (port == nullptr || !isdigit(static_cast<unsigned char>(*port))) {
            syslog(LOG_ERR, "%s:%d The line format is wrong!! szLine=%s.", TLIBC_SRC_FILE, __LINE__, line);
            syslog(LOG_ERR, "%s:%d Failed to parse value in the virtual host file [%s], szBuf=[%s]", TLIBC_SRC_FILE,
                   __LINE__, szPath, line);
            continue;
        }
        pPorts[count++] = atoi(port);
    }
    return count;
}

// Lists the hosts of the plain file first and then those of the SSL file. Both must open and
// parse, else the call returns -1 and leaves *ppList unchanged. On success the caller owns the
// list and frees it with TERVVHostInfoListFree.
int TERVVHostInfoGet(TERV_VHOST_INFO **ppList)
{
    if (ppList == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    TERV_VHOST_INFO *list = nullptr;
    // Points at the slot for the next host, at first the list head itself, so an empty first file
    // needs no special case.
    TERV_VHOST_INFO **tail = &list;
    int count = 0;
    if (!ParseFile(TERV_VHOST_FILE, 0, &tail, &count) || !ParseFile(TERV_VHOST_SSL_FILE, 1, &tail, &count)) {
        // Hosts linked before the failure, including those from the first file, are released here.
        TERVVHostInfoListFree(list);
        return -1;
    }
    *ppList = list;
    return count;
}

void TERVVHostInfoListFree(TERV_VHOST_INFO *pList)
{
    while (pList != nullptr) {
        // Read before the node is freed, because the link lives inside it.
        TERV_VHOST_INFO *next = pList->next;
        FreeNode(pList);
        pList = next;
    }
}
