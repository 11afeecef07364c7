// Writing a service section after the port-conflict check, with its router rule and the restarts.
#include <sys/stat.h>
#include <syslog.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "service_conf_internal.h"
#include "terv_firewall.h"
#include "terv_net_service.h"
#include "terv_service_port.h"
#include "tlibc_err.h"
#include "tlibc_file_section.h"
#include "tlibc_file_util.h"
#include "tlibc_proc.h"
#include "tlibc_raii.h"
#include "tlibc_szhash.h"
#include "tlibc_szlist.h"

namespace {

constexpr uint32_t kRelayDaemonMask = 0x40000;

bool InRange(int value, int low, int high)
{
    return value >= low && value <= high;
}

// A text field ends within its size: one that fills it would be written
// together with the next field's bytes.
template <size_t N>
bool Ended(const char (&field)[N])
{
    return memchr(field, '\0', N) != nullptr;
}

bool RequestIsValid(const TERV_SERVICE_CONF_SET *pReq, const TERV_SERVICE_CONF_SECTION *pSection)
{
    return pReq != nullptr && pSection != nullptr && InRange(pReq->restartMode, 1, 2) &&
           InRange(pReq->restartTargets, 1, 31) && InRange(pReq->operation, 1, 3) &&
           InRange(pReq->targetBits, 1, 31) && InRange(pReq->dirChoice, 1, 3) && Ended(pReq->fileName) &&
           pReq->fileName[0] != '\0' && Ended(pReq->sectionName) && pReq->sectionName[0] != '\0' &&
           pReq->sectionName[0] != '-' &&  // the router tool would read it as an option
           pSection->dstPorts != nullptr && Ended(pSection->name) && pSection->name[0] != '\0' &&
           Ended(pSection->titleKeySection) && Ended(pSection->titleKey) && Ended(pSection->title) &&
           pSection->title[0] != '\0' && Ended(pSection->descKeySection) && Ended(pSection->descKey) &&
           Ended(pSection->desc) && pSection->desc[0] != '\0';
}

// A name every reader of the file lists as this one service: the file
// reader's characters, and not the file's own [global].
bool ServiceNameOk(const char *name)
{
    return name[0] != '\0' && ServiceConfGoodSectionName(name) && strcasecmp(name, "global") != 0;
}

// A "section:key" string-table reference reads back split at its first ":",
// so the section holds none.
bool TextKeyOk(const char *section)
{
    return strchr(section, ':') == nullptr;
}

// The title key's two parts are read back trimmed, so neither may have a
// blank at either end; the description key's are read back as they are.
bool TitleKeyOk(const TERV_SERVICE_CONF_SECTION *pSection)
{
    const char *parts[] = {pSection->titleKeySection, pSection->titleKey};
    for (const char *part : parts) {
        if (ServiceConfTrim(part) != part) return false;
    }
    return TextKeyOk(pSection->titleKeySection);
}

// What the file and its readers would take otherwise: the request's and the
// record's names, and the text keys.
bool NamesReadBack(const TERV_SERVICE_CONF_SET *pReq, const TERV_SERVICE_CONF_SECTION *pSection)
{
    return ServiceNameOk(pReq->sectionName) && ServiceNameOk(pSection->name) && TitleKeyOk(pSection) &&
           TextKeyOk(pSection->descKeySection);
}

const char *DirOf(int dirChoice)
{
    return (dirChoice & TERV_SERVICE_CONF_DIR_SYSTEM) ? TERV_SERVICE_CONF_SYSTEM_DIR : TERV_SERVICE_CONF_PACKAGE_DIR;
}

bool SetQuoted(TLIB_SZHASH **ppHash, const char *key, const std::string &value)
{
    if (TLIBCSzHashSetValue(ppHash, key, ("\"" + value + "\"").c_str()) >= 0) return true;
    syslog(LOG_ERR, "%s:%d Failed ot set %s into Hash", TLIBC_SRC_FILE, __LINE__, key);
    return false;
}

int WriteSection(const TERV_SERVICE_CONF_SET *pReq, const TERV_SERVICE_CONF_SECTION *pSection,
                 const std::string &path, const std::string &dst, const std::string &src, bool hasSrc)
{
    tlibc::SzHash keys(TLIBCSzHashAlloc(1024));
    tlibc::SzHash old(TLIBCSzHashAlloc(1024));
    if (keys.p == nullptr || old.p == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to alloc memory", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    // The old section is read only to fail on a file that cannot be read:
    // the rewrite keeps the lines of the keys not set here as they stand,
    // where a copy through the reader would lose their quotes and blanks.
    if (TLIBCFileGetSection(path.c_str(), pReq->sectionName, &old.p) < 0) {
        syslog(LOG_ERR, "%s:%d failed to get section(%s) from %s", TLIBC_SRC_FILE, __LINE__, pReq->sectionName,
               path.c_str());
        return -1;
    }
    bool ok = SetQuoted(&keys.p, "port_forward", pSection->portForward == 1 ? "yes" : "no") &&
              SetQuoted(&keys.p, "desc", pSection->desc);
    if (ok && pSection->descKeySection[0] != '\0' && pSection->descKey[0] != '\0')
        ok = SetQuoted(&keys.p, "desc_key", std::string(pSection->descKeySection) + ":" + pSection->descKey);
    ok = ok && SetQuoted(&keys.p, "title", pSection->title);
    if (ok && pSection->titleKeySection[0] != '\0' && pSection->titleKey[0] != '\0')
        ok = SetQuoted(&keys.p, "title_key", std::string(pSection->titleKeySection) + ":" + pSection->titleKey);
    ok = ok && SetQuoted(&keys.p, "dst.ports", dst);
    if (ok && hasSrc) ok = SetQuoted(&keys.p, "src.ports", src);
    if (!ok) return -1;
    if (pReq->operation != 1) return 0;
    // The section is replaced when it is there, empty or not, and added
    // otherwise; a record named after another section of the file would
    // give two of that name.
    tlibc::SzList names(TLIBCSzListAlloc(1024));
    if (names.p == nullptr || TLIBCFileEnumSection(path.c_str(), &names.p) < 0) {
        syslog(LOG_ERR, "%s:%d failed to get section(%s) from %s", TLIBC_SRC_FILE, __LINE__, pReq->sectionName,
               path.c_str());
        return -1;
    }
    const bool there = TLIBCSzListFind(names.p, pReq->sectionName) >= 0;
    if (strcmp(pSection->name, pReq->sectionName) != 0 && TLIBCSzListFind(names.p, pSection->name) >= 0) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        syslog(LOG_ERR, "%s:%d section(%s) is already in %s", TLIBC_SRC_FILE, __LINE__, pSection->name,
               path.c_str());
        return -1;
    }
    const int rc = there ? tlibc::FileSetSectionKeys(path.c_str(), pReq->sectionName, pSection->name, keys.p, nullptr)
                         : TLIBCFileAddSection(path.c_str(), pSection->name, keys.p, nullptr);
    if (rc == 1) return 0;
    if (rc == 0) TLIBC_ERR_SET(TLIBC_ERR_FAILED);
    return -1;
}

// The router tool's "--set" with every value its own argument; its first
// output line tells whether the rule was taken.
int RouterRuleSet(const TERV_SERVICE_CONF_SET *pReq, const std::string &ports, const std::string &protocols)
{
    std::string dashed = ports;
    for (char &c : dashed) {
        if (c == ':') c = '-';
    }
    TLIBC_RUN run;
    run.argv = {TERV_ROUTER_TOOL, "--set", pReq->sectionName, dashed, protocols,
                (pReq->restartTargets & TERV_SERVICE_SET_ROUTER) ? "yes" : "no"};
    run.out.mode = TLIBC_RUN_CAPTURE;
    int rc = TLIBCProcRun(&run);
    if (!run.started) {
        TLIBC_ERR_SET(TLIBC_ERR_EXEC_FAILED);
        syslog(LOG_ERR, "%s:%d popen failed (%s)" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TERV_ROUTER_TOOL,
               TLIBC_ERR_ARGS);
        return -1;
    }
    if (rc < 0) {
        syslog(LOG_ERR, "%s:%d pclose fail (%s)" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TERV_ROUTER_TOOL,
               TLIBC_ERR_ARGS);
    }
    const std::string &out = run.out.captured;
    if (out.empty()) {
        TLIBC_ERR_SET(TLIBC_ERR_READ_FAILED);
        syslog(LOG_ERR, "%s:%d get line failed: %m" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
        return -1;
    }
    std::string line = out.substr(0, out.find('\n')).substr(0, 1023);
    if (line == "Exceed max router rule") {
        TLIBC_ERR_SET(TLIBC_ERR_FAILED);
        syslog(LOG_ERR, "%s:%d Exceed max router rules!" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
        return -1;
    }
    return 0;
}

int SectionSet(const TERV_SERVICE_CONF_SET *pReq, const TERV_SERVICE_CONF_SECTION *pSection, bool *created,
               std::string *path)
{
    char ports[1024] = {}, protocols[1024] = {};
    if (TERVServiceConfPortsToStr(pSection->dstPorts, ports, sizeof ports, protocols, sizeof protocols) != 0) {
        syslog(LOG_ERR, "%s:%d Port to Str fail!" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
        return -1;
    }
    const std::string dst = std::string(ports) + "/" + protocols;
    std::string src;
    if (pSection->srcPorts != nullptr) {
        char srcPorts[1024] = {}, srcProtocols[1024] = {};
        if (TERVServiceConfPortsToStr(pSection->srcPorts, srcPorts, sizeof srcPorts, srcProtocols,
                                      sizeof srcProtocols) != 0)
            return -1;
        src = std::string(srcPorts) + "/" + srcProtocols;
    }

    TERV_SERVICE_CONF_PORT *conflicts = nullptr;
    int rc = TERVServiceIsPortConflict(pReq->sectionName, ports, protocols, pReq->targetBits, &conflicts);
    TERVServicePortListFree(conflicts);
    if (rc < 0) return -1;
    if (rc > 0) {
        TLIBC_ERR_SET(TLIBC_ERR_PORT_CONFLICT);
        syslog(LOG_ERR, "%s:%d Port conflict with existing ports! (port: %s)" TLIBC_ERR_FMT, TLIBC_SRC_FILE,
               __LINE__, dst.c_str(), TLIBC_ERR_ARGS);
        return -1;
    }

    if (pReq->targetBits & TERV_SERVICE_SET_CONF_FILE) {
        const char *dir = DirOf(pReq->dirChoice);
        *path = std::string(dir) + "/" + pReq->fileName;
        if (TLIBCFileIsRegular(path->c_str()) != 1) {
            // Folders made here, parents included, are 0755 whatever the
            // caller's umask: whoever may write here may add services.
            tlibc::UmaskScope mask(022);
            if (TLIBCProcExec("/bin/mkdir", "-p", dir, nullptr, nullptr) != 0) {
                syslog(LOG_ERR, "%s:%d %s failed.(errno:%d/%m)", TLIBC_SRC_FILE, __LINE__,
                       (std::string("/bin/mkdir -p ") + dir).c_str(), errno);
                return -1;
            }
            if (TLIBCFileTouch(path->c_str()) != 0) {
                syslog(LOG_ERR, "%s:%d Failed to touch %s", TLIBC_SRC_FILE, __LINE__, path->c_str());
                return -1;
            }
            *created = true;
        }
        if (WriteSection(pReq, pSection, *path, dst, src, pSection->srcPorts != nullptr) != 0) return -1;
    }
    if ((pReq->targetBits & TERV_SERVICE_SET_FIREWALL) && TERVFirewallServCheckExist(pReq->sectionName) < 0)
        return -1;
    if ((pReq->targetBits & TERV_SERVICE_SET_ROUTER) && RouterRuleSet(pReq, ports, protocols) != 0) return -1;
    if (pReq->restartMode == 2 && TERVServiceConfServRestart(pReq->restartTargets) != 0) {
        syslog(LOG_ERR, "%s:%d Restart service fail" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
    }
    return 0;
}

}  // namespace

int TERVServiceConfSectionSet(const TERV_SERVICE_CONF_SET *pReq, const TERV_SERVICE_CONF_SECTION *pSection)
{
    // The file is one entry of the chosen folder: a "/" could reach any other.
    if (!RequestIsValid(pReq, pSection) || strchr(pReq->fileName, '/') != nullptr || !NamesReadBack(pReq, pSection)) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    bool created = false;
    std::string path;
    if (SectionSet(pReq, pSection, &created, &path) == 0) return 0;
    if (created) unlink(path.c_str());
    return -1;
}

int TERVServiceConfServRestart(int restartTargets)
{
    if (!InRange(restartTargets, 1, 31)) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    if ((restartTargets & TERV_SERVICE_SET_FIREWALL) && TERVFirewallReload() != 0) return -1;
    if (restartTargets & TERV_SERVICE_SET_ROUTER) {
        const char *line = TERV_ROUTER_TOOL " --hup";
        if (TLIBCProcShellRun(line) != 0) {
            TLIBC_ERR_SET(TLIBC_ERR_EXEC_FAILED);
            syslog(LOG_ERR, "%s:%d %s failed!" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, line, TLIBC_ERR_ARGS);
            return -1;
        }
    }
    if (restartTargets & (TERV_SERVICE_SET_FIREWALL | TERV_SERVICE_SET_ROUTER))
        TLIBNetService(kRelayDaemonMask, 4, nullptr);
    return 0;
}
