// SAS expanders found in sysfs, their SES device nodes and their details.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <syslog.h>

#include <cstdio>
#include <cstring>

#include "terv_enclosure.h"
#include "tlibc_check.h"
#include "tlibc_raii.h"
#include "tlibc_szlist.h"

namespace {
// Lists the SAS expanders that sysfs shows and fills in a record for one of them. The names pushed
// by the enumeration are the directory names under this class path, and the other two functions
// take such a name to build their own sysfs paths. The info function gets the SES node name first,
// which may create the device node under /dev, then the SAS address and the model.
constexpr const char *kExpanderClass = "/sys/class/sas_expander/";
}

int TERVEnclosureExpanderEnum(TLIB_SZLIST **ppList)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != ppList) || !TLIBC_ARG_CHECK(((void *)0) != *ppList)) return -1;
    char pattern[256];
    snprintf(pattern, sizeof pattern, "%s*", kExpanderClass);
    tlibc::Glob found(pattern, 0);
    if (found.count() == 0) {
        TLIBC_ERR_SET(TLIBC_ERR_NOT_EXIST);
        return -1;
    }
    for (size_t i = 0; i < found.count(); ++i) {
        // Every match contains the slashes of the pattern, so strrchr cannot return null here.
        const char *name = strrchr(found[i], '/') + 1;
        // Names pushed before a failure stay in the caller's list.
        if (TLIBCSzListPush(ppList, name) < 0) return -1;
    }
    return 0;
}

int TERVSESExpanderDevNodeGet(const char *szExpander, char *szBuf, int cbBuf)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != szExpander) || !TLIBC_ARG_CHECK(((void *)0) != szBuf) ||
        !TLIBC_ARG_CHECK(0 < cbBuf)) {
        return -1;
    }
    char pattern[512];
    snprintf(pattern, sizeof pattern, "%s/%s/device/port-*/end_device-*/target*/*/enclosure/*/device/scsi_generic/*",
             kExpanderClass, szExpander);
    tlibc::Glob found(pattern, 0);
    if (found.count() == 0) {
        TLIBC_ERR_SET(TLIBC_ERR_NOT_EXIST);
        return -1;
    }
    const char *match = found[0];
    const char *name = strrchr(match, '/') + 1;
    // The buffer gets the bare name without "/dev/", and gets it before the node is looked at, so
    // the result does not depend on the node being there.
    snprintf(szBuf, cbBuf, "%s", name);
    char node[256];
    snprintf(node, sizeof node, "/dev/%s", name);
    struct stat sb;
    if (stat(node, &sb) == 0) return 0;
    // Device nodes are not made for us on this system: make it from sysfs.
    char devFile[600];
    snprintf(devFile, sizeof devFile, "%s/dev", match);
    tlibc::File fp(fopen(devFile, "r"));
    unsigned major = 0, minor = 0;
    // The attribute holds the device number as "major:minor": "21:3" gives major 21 and minor 3.
    if (!fp || fscanf(fp.get(), "%u:%u", &major, &minor) != 2) {
        syslog(LOG_ERR, "%s:%d Open %s failed. ", TLIBC_SRC_FILE, __LINE__, devFile);
        return 0;
    }
    mknod(node, S_IFCHR | 0644, makedev(major, minor));
    return 0;
}

int TERVEnclosureExpanderInfoGet(const char *szExpander, ENCLOSURE_EXPANDER *pExpander)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != szExpander) || !TLIBC_ARG_CHECK(((void *)0) != pExpander)) return -1;
    // Set before anything is looked up, so after a -1 the record is only partly filled and must
    // not be used as a found expander.
    pExpander->present = 1;
    snprintf(pExpander->name, sizeof pExpander->name, "%s", szExpander);
    if (TERVSESExpanderDevNodeGet(szExpander, pExpander->sesNode, sizeof pExpander->sesNode) != 0) {
        syslog(LOG_ERR, "%s:%d TERVSESExpanderDevNodeGet() failed. expandername:%s [0x%04X]", TLIBC_SRC_FILE,
               __LINE__, szExpander, TLIBCErrGet());
        return -1;
    }
    char path[512];
    snprintf(path, sizeof path, "/sys/class/sas_device/%s/sas_address", szExpander);
    if (TERVEnclosureSASAddressGet(path, &pExpander->sasAddress) != 0) {
        syslog(LOG_ERR, "%s:%d TERVEnclosureSASAddressGet() failed. expandername:%s [0x%04X]", TLIBC_SRC_FILE,
               __LINE__, szExpander, TLIBCErrGet());
        return -1;
    }
    if (TERVEnclosureExpanderModelGet(szExpander, pExpander->model, sizeof pExpander->model) != 0) {
        syslog(LOG_ERR, "%s:%d TERVEnclosureExpanderModelGet() failed. expandername:%s [0x%04X]", TLIBC_SRC_FILE,
               __LINE__, szExpander, TLIBCErrGet());
        return -1;
    }
    // The record ends its own chain. Linking it to others is left to the caller.
    pExpander->next = nullptr;
    return 0;
}
