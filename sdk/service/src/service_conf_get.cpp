// Reading service definition files: one section, one file, or every file of the folders.
#include <dirent.h>
#include <syslog.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "service_conf_internal.h"
#include "terv_service_conf.h"
#include "tlibc_err.h"
#include "tlibc_file_section.h"
#include "tlibc_raii.h"
#include "tlibc_str.h"

// Reads service definition files into linked records: a folder is listed in name order, a file is
// split into sections, and a section gives texts, the forwarding flag and ports. The "global"
// section fills fields of the file's record, while other sections become services. Faults are
// contained at each level: a bad section is left out of its file, a file without a usable section
// is dropped, and a folder that cannot be listed is passed over. New records go to the front of
// the caller's list, which therefore ends up in reverse reading order and is freed with
// TERVServiceConfFree.
bool ServiceConfGoodSectionName(const char *name)
{
    for (const char *p = name; *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (!isalnum(c) && c != '_' && c != '-' && c != '.') return false;
    }
    return true;
}

namespace {

// N is taken from the array, so the limit cannot differ from the field's real size. Longer texts
// are cut to fit.
template <size_t N>
void CopyField(char (&field)[N], const std::string &text)
{
    ServiceConfCopyText(field, N, text.c_str(), text.size() + 1);
}

// "section:key" of a string-table reference; leading ":" are skipped and
// both a section and the ":" after it are needed, else the key is ignored.
template <size_t S, size_t K>
void ReadTextKey(const char *value, bool trim, char (&section)[S], char (&key)[K])
{
    if (value == nullptr) return;
    std::string text = value;
    // "::svc:title" gives begin 2 and colon 5, so section "svc" and key "title". Only the first
    // ":" after the section splits, so "a:b:c" gives key "b:c".
    size_t begin = text.find_first_not_of(':');
    if (begin == std::string::npos) return;
    size_t colon = text.find(':', begin);
    if (colon == std::string::npos) return;
    std::string sec = text.substr(begin, colon - begin);
    std::string k = text.substr(colon + 1);
    if (trim) {
        sec = ServiceConfTrim(sec);
        k = ServiceConfTrim(k);
    }
    CopyField(section, sec);
    CopyField(key, k);
}

bool PortForwardIsYes(const char *value)
{
    // The length is measured before trimming, so a "yes" padded to more than 31 characters counts
    // as no. A missing key is also no.
    if (value == nullptr || strlen(value) > 31) return false;
    return strcasecmp(ServiceConfTrim(value).c_str(), "yes") == 0;
}

// Nothing here fails the file: when the section cannot be read, the record keeps version 1 and
// empty keys.
void ReadGlobal(const char *szPath, TERV_SERVICE_CONF *conf)
{
    conf->version = 1;
    tlibc::SzHash hash(TLIBCSzHashAlloc(1024));
    if (hash.p == nullptr) {
        syslog(LOG_ERR, "%s:%d failed to TLIBCSzHashAlloc, terverr=" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
               TLIBC_ERR_ARGS);
        return;
    }
    int n = TLIBCFileGetSection(szPath, "global", &hash.p);
    if (n < 0) {
        syslog(LOG_ERR,
               "%s:%d Failed to TLIBCFileGetSection, file: %s, section name: global, nHashRecords: %d, "
               "terverr=" TLIBC_ERR_FMT,
               TLIBC_SRC_FILE, __LINE__, szPath, n, TLIBC_ERR_ARGS);
        return;
    }
    // atoi gives 0 for a text that does not start with a number, so a version that is set but not
    // numeric replaces the default 1 with 0.
    if (const char *v = TLIBCSzHashGetValue(hash.p, "version")) conf->version = static_cast<int32_t>(atoi(v));
    if (const char *v = TLIBCSzHashGetValue(hash.p, "support_key")) CopyField(conf->supportKey, v);
    if (const char *v = TLIBCSzHashGetValue(hash.p, "run_key")) CopyField(conf->runKey, v);
}

// The sorted entries of a folder but "." and ".."; false when it cannot be
// listed.
bool ListFolder(const char *dir, std::vector<std::string> *names)
{
    dirent **entries = nullptr;
    // scandir allocates the array and each entry separately, so both the entries and the array are
    // freed here. alphasort fixes the order in which files are read.
    int n = scandir(dir, &entries, nullptr, alphasort);
    if (n < 0) return false;
    for (int i = 0; i < n; ++i) {
        if (strcmp(entries[i]->d_name, ".") != 0 && strcmp(entries[i]->d_name, "..") != 0) {
            names->push_back(entries[i]->d_name);
        }
        free(entries[i]);
    }
    free(entries);
    return true;
}

}  // namespace

// Reads one service section and puts it at the front of *ppList. title, desc and dst.ports must be
// present; title_key, desc_key, port_forward and src.ports may be missing. The caller's list
// changes only after all of them have been read.
int TERVServiceConfSectionGet(const char *szPath, const char *szSection, TERV_SERVICE_CONF_SECTION **ppList)
{
    if (szPath == nullptr || szSection == nullptr || ppList == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    tlibc::SzHash hash(TLIBCSzHashAlloc(1024));
    if (hash.p == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to TLIBCSzHashAlloc, terverr=" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
               TLIBC_ERR_ARGS);
        return -1;
    }
    int n = TLIBCFileGetSection(szPath, szSection, &hash.p);
    if (n <= 0) {
        // An empty result is an error here, but the call itself did not fail, so the error code is
        // set by hand. For a negative result the code already in place is logged.
        if (n == 0) TLIBC_ERR_SET(TLIBC_ERR_SECTION_NOT_FOUND);
        syslog(LOG_ERR,
               "%s:%d Failed to TLIBCFileGetSection, file: %s, section name: %s, nHashRecords: %d, "
               "terverr=" TLIBC_ERR_FMT,
               TLIBC_SRC_FILE, __LINE__, szPath, szSection, n, TLIBC_ERR_ARGS);
        return -1;
    }
    auto *section = static_cast<TERV_SERVICE_CONF_SECTION *>(calloc(1, sizeof(TERV_SERVICE_CONF_SECTION)));
    if (section == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        syslog(LOG_ERR, "%s:%d Failed to allocate for service, terverr=" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
               TLIBC_ERR_ARGS);
        return -1;
    }
    // Used once the section exists. Its next is still null, so this frees the section and any
    // ports read so far without touching the caller's list.
    auto fail = [section]() {
        TERVServiceSectionListFree(section);
        return -1;
    };
    CopyField(section->name, szSection);
    // Both parts of title_key are trimmed, while the desc_key call below asks for its parts to be
    // kept as written.
    ReadTextKey(TLIBCSzHashGetValue(hash.p, "title_key"), true, section->titleKeySection, section->titleKey);
    const char *title = TLIBCSzHashGetValue(hash.p, "title");
    if (title == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_KEY_NOT_FOUND);
        syslog(LOG_ERR, "%s:%d Get key \"title\" fail! (file: %s, section name: %s), terverr=" TLIBC_ERR_FMT,
               TLIBC_SRC_FILE, __LINE__, szPath, szSection, TLIBC_ERR_ARGS);
        return fail();
    }
    CopyField(section->title, title);
    ReadTextKey(TLIBCSzHashGetValue(hash.p, "desc_key"), false, section->descKeySection, section->descKey);
    const char *desc = TLIBCSzHashGetValue(hash.p, "desc");
    if (desc == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_KEY_NOT_FOUND);
        syslog(LOG_ERR, "%s:%d Get key \"desc\" fail! (file: %s, section name: %s), terverr=" TLIBC_ERR_FMT,
               TLIBC_SRC_FILE, __LINE__, szPath, szSection, TLIBC_ERR_ARGS);
        return fail();
    }
    CopyField(section->desc, desc);
    section->portForward = PortForwardIsYes(TLIBCSzHashGetValue(hash.p, "port_forward")) ? 1 : 0;

    const char *src = TLIBCSzHashGetValue(hash.p, "src.ports");
    // TERVServiceConfPortsGet refuses a list that is not empty, which holds here because calloc
    // cleared the section.
    if (src != nullptr && TERVServiceConfPortsGet(src, TERV_SERVICE_PORT_SRC, &section->srcPorts) != 0) {
        syslog(LOG_ERR,
               "%s:%d Service get port error, filepath: %s, section name: %s, target: srcPort, "
               "terverr=" TLIBC_ERR_FMT,
               TLIBC_SRC_FILE, __LINE__, szPath, szSection, TLIBC_ERR_ARGS);
        return fail();
    }
    const char *dst = TLIBCSzHashGetValue(hash.p, "dst.ports");
    // Sets the error before the shared log line below. When the key exists but its text is bad,
    // TERVServiceConfPortsGet has set the error instead.
    if (dst == nullptr) TLIBC_ERR_SET(TLIBC_ERR_KEY_NOT_FOUND);
    if (dst == nullptr || TERVServiceConfPortsGet(dst, TERV_SERVICE_PORT_DST, &section->dstPorts) != 0) {
        syslog(LOG_ERR,
               "%s:%d Service get port error, filepath: %s, section name: %s, target: dstPort, "
               "terverr=" TLIBC_ERR_FMT,
               TLIBC_SRC_FILE, __LINE__, szPath, szSection, TLIBC_ERR_ARGS);
        return fail();
    }
    section->next = *ppList;
    *ppList = section;
    return 0;
}

// Reads one file into one record and puts it at the front of *ppList. It succeeds if at least one
// service section could be read, even when others were bad.
int TERVServiceConfGet(const char *szPath, TERV_SERVICE_CONF **ppList)
{
    if (szPath == nullptr || ppList == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    tlibc::SzList names(TLIBCSzListAlloc(1024));
    if (names.p == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to TLIBCSzListAlloc, terverr=" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
               TLIBC_ERR_ARGS);
        return -1;
    }
    auto *conf = static_cast<TERV_SERVICE_CONF *>(calloc(1, sizeof(TERV_SERVICE_CONF)));
    if (conf == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        syslog(LOG_ERR, "%s:%d Failed to allocate for service, terverr=" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
               TLIBC_ERR_ARGS);
        return -1;
    }
    // Needed for files without a "global" section, for which ReadGlobal does not run.
    conf->version = 1;
    int count = TLIBCFileEnumSection(szPath, &names.p);
    if (count < 1) {
        // No sections at all is reported as a format error, while a negative count keeps the error
        // code already set.
        if (count == 0) TLIBC_ERR_SET(TLIBC_ERR_BAD_FORMAT);
        syslog(LOG_ERR,
               "%s:%d Failed to TLIBCFileEnumSection %s(ret: %d) or 0 section, terverr=" TLIBC_ERR_FMT,
               TLIBC_SRC_FILE, __LINE__, szPath, count, TLIBC_ERR_ARGS);
        TERVServiceConfFree(conf);
        return -1;
    }
    if (count == 1 && strcmp(TLIBCSzListGet(names.p, 0), "global") == 0) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_FORMAT);
        syslog(LOG_ERR,
               "%s:%d Configure file format error! (file: %s) Only [global] section, you should add at least one "
               "service section in the file. terverr=" TLIBC_ERR_FMT,
               TLIBC_SRC_FILE, __LINE__, szPath, TLIBC_ERR_ARGS);
        TERVServiceConfFree(conf);
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        const char *name = TLIBCSzListGet(names.p, i);
        if (name == nullptr) continue;
        // The empty name is tested here because ServiceConfGoodSectionName accepts it: its loop
        // finds no bad character.
        if (*name == '\0' || !ServiceConfGoodSectionName(name)) {
            TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
            syslog(LOG_ERR,
                   "%s:%d Section name format error (File: %s, Section Name: [%s])! It can not be empty, and just "
                   "can composed of a~z, 0~9, `-`, '_', terverr=" TLIBC_ERR_FMT,
                   TLIBC_SRC_FILE, __LINE__, szPath, name, TLIBC_ERR_ARGS);
            continue;
        }
        if (strcmp(name, "global") == 0) {
            ReadGlobal(szPath, conf);
        } else {
            // The result is ignored on purpose of the loop: a failed section has logged its reason
            // and is not linked, and the next one is still tried. Sections end up in reverse order
            // of the enumeration.
            TERVServiceConfSectionGet(szPath, name, &conf->sections);
        }
    }
    // Reached with no service when the sections were all refused or unreadable. The record is then
    // dropped, even if its "global" values were read.
    if (conf->sections == nullptr) {
        syslog(LOG_ERR, "%s:%d Get service section fail. (file: %s), terverr=" TLIBC_ERR_FMT, TLIBC_SRC_FILE,
               __LINE__, szPath, TLIBC_ERR_ARGS);
        TERVServiceConfFree(conf);
        return -1;
    }
    conf->next = *ppList;
    *ppList = conf;
    return 0;
}

// Returns the number of files read, which may be 0, and -1 only for bad parameters. Records
// already in *ppList stay behind the new ones.
int TERVServiceConfEnum(TERV_SERVICE_CONF **ppList, int dirBits)
{
    if (ppList == nullptr || (dirBits & (TERV_SERVICE_CONF_DIR_SYSTEM | TERV_SERVICE_CONF_DIR_PACKAGE)) == 0) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    struct Folder {
        int bit;
        const char *path;
    };
    // The system folder is read first. As records go to the front, package definitions come before
    // system ones in the finished list.
    constexpr Folder kFolders[] = {{TERV_SERVICE_CONF_DIR_SYSTEM, TERV_SERVICE_CONF_SYSTEM_DIR},
                                   {TERV_SERVICE_CONF_DIR_PACKAGE, TERV_SERVICE_CONF_PACKAGE_DIR}};
    int read = 0;
    for (const Folder &folder : kFolders) {
        if ((dirBits & folder.bit) == 0) continue;
        std::vector<std::string> names;
        if (!ListFolder(folder.path, &names)) {
            // The error code is set but the other folder is still read, so a count of 0 or more
            // can come with an error code set.
            TLIBC_ERR_SET(TLIBC_ERR_EXEC_FAILED);
            continue;
        }
        for (const std::string &name : names) {
            std::string path = std::string(folder.path) + "/" + name;
            // Names are not filtered, so whatever else lies in the folder is tried too. An entry
            // that fails is not counted.
            if (TERVServiceConfGet(path.c_str(), ppList) == 0) ++read;
        }
    }
    return read;
}
