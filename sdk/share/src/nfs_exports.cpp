// Writing NFS rules into the exports file and, for external disks, the exports map under the disk's key.
#include <syslog.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "nfs_export_lib.h"
#include "terv_ebox.h"
#include "terv_fs_info.h"
#include "terv_nfs.h"
#include "tlibc_err.h"
#include "tlibc_file_rewrite.h"
#include "tlibc_fixed_path.h"
#include "tlibc_str.h"
#include "tlibc_unicode.h"

namespace {

// A client host goes into the file as it stands: anything that
// would end it, start options or a comment, or begin another entry is
// refused, and so is a leading "-", which the export tool reads as the
// group's default options.
bool HostIsSafe(const char *host, bool blanksQuoted = false)
{
    // A host written bare at the start of a line would be read as options if it began with "-",
    // and an empty one would leave a bare option list, so both fail here.
    if (host[0] == '\0' || host[0] == '-') return false;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(host); *p != '\0'; ++p) {
        // Only the plain space is let through, because EntryWrite puts quotes round a host that
        // has one; a tab or newline still fails the next test.
        if (blanksQuoted && *p == ' ') continue;
        // The bytes are unsigned because isspace and iscntrl are undefined for negative values.
        // The loop stops at the terminator, so strchr cannot match its own closing NUL.
        if (isspace(*p) || iscntrl(*p) || strchr("()#\"\\", *p) != nullptr) return false;
    }
    return true;
}

// Starts a path's group on a line of its own; the clients follow on that same line through
// EntryWrite. The newline comes before the group, not after it, so the text written so far needs
// no line end.
bool GroupStart(FILE *fp, const char *path)
{
    if (fputc('\n', fp) == EOF) return false;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(path); *p != '\0'; ++p) {
        // A byte that would end or change the path field is written as a backslash and three octal
        // digits: a space becomes \040 and "#" becomes \043, so "/volume1/my dir" is written as
        // /volume1/my\040dir.
        const bool escape = iscntrl(*p) || isspace(*p) || *p == '"' || *p == '\\' || *p == '#';
        // fprintf reports failure as a negative count and fputc as EOF, which is negative too, so
        // one test serves both.
        if ((escape ? fprintf(fp, "\\%03o", *p) : fputc(*p, fp)) < 0) return false;
    }
    return true;
}

// Null for a flavour without a name here; EntryWrite then leaves it out of the sec= list.
const char *FlavourName(int flavour)
{
    switch (flavour) {
    case TERV_EXP_SEC_SYS: return "sys";
    case TERV_EXP_SEC_KRB5: return "krb5";
    case TERV_EXP_SEC_KRB5I: return "krb5i";
    case TERV_EXP_SEC_KRB5P: return "krb5p";
    default: return nullptr;
    }
}

// Each range is two ints, low then high, and count is the number of pairs, not of ints. With {0,
// 0, 500, 600} and count 2 the output is the name followed by "0,500-600,". The last comma
// separates it from the next option.
bool IdRangesWrite(FILE *fp, const char *name, const int *ranges, int count)
{
    // No ranges means no option at all, which is a success.
    if (ranges == nullptr || count <= 0) return true;
    if (fputs(name, fp) < 0) return false;
    for (int i = 0; i < count; ++i) {
        const int lo = ranges[2 * i];
        const int hi = ranges[2 * i + 1];
        if ((lo == hi ? fprintf(fp, "%d,", lo) : fprintf(fp, "%d-%d,", lo, hi)) < 0) return false;
    }
    return true;
}

// One client entry of the current group.
bool EntryWrite(FILE *fp, const TERV_EXPORT_ENTRY &e)
{
    // Every write is chained through ok, so after the first failure nothing more is written. Each
    // option but the last ends in a comma, and the closing anonuid and anongid pair is written for
    // every entry, so the list cannot end in a stray comma.
    const int f = e.flags;
    // A client of another path that was written quoted keeps its quotes,
    // so that it stays one client.
    const bool quoted = strchr(e.host, ' ') != nullptr;
    bool ok = fprintf(fp, quoted ? "\t\"%s\"(" : "\t%s(", e.host) >= 0;
    ok = ok && fprintf(fp, "%s,", (f & TERV_EXP_READ_ONLY) ? "ro" : "rw") >= 0;
    ok = ok && fputs((f & TERV_EXP_ASYNC) ? "async,no_wdelay," : "sync,no_wdelay,", fp) >= 0;
    if (f & TERV_EXP_NOHIDE) ok = ok && fputs("nohide,", fp) >= 0;
    if (f & TERV_EXP_CROSSMNT) ok = ok && fputs("crossmnt,", fp) >= 0;
    if (f & TERV_EXP_INSECURE_PORT) ok = ok && fputs("insecure,", fp) >= 0;
    ok = ok && fputs((f & TERV_EXP_ROOT_SQUASH) ? "root_squash," : "no_root_squash,", fp) >= 0;
    if (f & TERV_EXP_ALL_SQUASH) ok = ok && fputs("all_squash,", fp) >= 0;
    // Only the checking form is spelled out; with the flag set nothing is written and the export
    // tool's default applies.
    if ((f & TERV_EXP_NO_SUBTREE_CHECK) == 0) ok = ok && fputs("subtree_check,", fp) >= 0;
    if (f & TERV_EXP_INSECURE_LOCKS) ok = ok && fputs("insecure_locks,", fp) >= 0;
    if (f & TERV_EXP_NOACL) ok = ok && fputs("noacl,", fp) >= 0;
    if (f & TERV_EXP_FSID) ok = ok && fprintf(fp, "fsid=%d,", e.fsid) >= 0;
    if (e.uuid != nullptr) ok = ok && fprintf(fp, "fsid=%s,", e.uuid) >= 0;
    // An empty mount point gives the bare word "mountpoint", any other gives "mountpoint=" with
    // the path; null leaves the option out.
    if (e.mountPoint != nullptr) {
        ok = ok && fprintf(fp, "mountpoint%s%s,", e.mountPoint[0] != '\0' ? "=" : "", e.mountPoint) >= 0;
    }
    // The refer= and replicas= options are written even without data, and null must not reach
    // "%s".
    const char *fsloc = e.fslocData != nullptr ? e.fslocData : "";
    if (e.fslocMethod == TERV_EXP_FSLOC_REFER) {
        ok = ok && fprintf(fp, "refer=%s,", fsloc) >= 0;
    } else if (e.fslocMethod == TERV_EXP_FSLOC_REPLICA) {
        ok = ok && fprintf(fp, "replicas=%s,", fsloc) >= 0;
    } else if (e.fslocMethod != TERV_EXP_FSLOC_NONE) {
        syslog(LOG_ERR, "%s:%d unknown fsloc method for %s:%s", TLIBC_SRC_FILE, __LINE__, e.host, e.path);
    }
    // nSec counts the names written, not the slots read, so a skipped flavour leaves no stray
    // colon: sys, an unknown one and krb5 give "sec=sys:krb5,". Flavour 0 ends the table early.
    int nSec = 0;
    for (int i = 0; i < TERV_EXP_SEC_MAX && e.sec[i].flavour != 0; ++i) {
        const char *name = FlavourName(e.sec[i].flavour);
        if (name == nullptr) continue;
        ok = ok && fprintf(fp, "%s%s", nSec++ == 0 ? "sec=" : ":", name) >= 0;
    }
    if (nSec > 0) ok = ok && fputc(',', fp) != EOF;
    ok = ok && IdRangesWrite(fp, "squash_uids=", e.squashUids, e.nSquashUids);
    ok = ok && IdRangesWrite(fp, "squash_gids=", e.squashGids, e.nSquashGids);
    ok = ok && fprintf(fp, "anonuid=%d,anongid=%d)", static_cast<int>(e.anonUid), static_cast<int>(e.anonGid)) >= 0;
    return ok;
}

// The entry of one client of a rule.
TERV_EXPORT_ENTRY EntryOfClient(const TERV_NFS_EXT_CLIENT &c)
{
    // The zeroed entry leaves the uuid, mount point, fsloc and id range fields unset, so
    // EntryWrite writes none of those options for a rule's client.
    TERV_EXPORT_ENTRY e{};
    snprintf(e.host, sizeof e.host, "%s", c.szHost);
    if (c.privilege == 0) e.flags |= TERV_EXP_READ_ONLY;
    // The squash number is stored as root_squash plus an anonymous uid. 1 and 2 differ in the uid
    // alone, 1024 against 1025, and TERVNFSExtRuleGet tells them apart by it, so the two places
    // must change together.
    switch (c.squash) {
    case 0: e.anonUid = 1025; e.anonGid = 100; break;
    case 1: e.flags |= TERV_EXP_ROOT_SQUASH; e.anonUid = 1024; e.anonGid = 100; break;
    case 2: e.flags |= TERV_EXP_ROOT_SQUASH; e.anonUid = 1025; e.anonGid = 100; break;
    default: break;
    }
    if (c.sync == 0) e.flags |= TERV_EXP_ASYNC;
    if (c.insecure == 1) e.flags |= TERV_EXP_INSECURE_PORT;
    int n = 0;
    const struct {
        int allowed;
        int flavour;
    } kFlavours[] = {{c.secSys, TERV_EXP_SEC_SYS},
                     {c.secKrb5, TERV_EXP_SEC_KRB5},
                     {c.secKrb5i, TERV_EXP_SEC_KRB5I},
                     {c.secKrb5p, TERV_EXP_SEC_KRB5P}};
    // Allowed flavours are packed to the front without gaps, since readers of the table stop at
    // the first zero. A client with only krb5 and krb5p gets them in slots 0 and 1.
    for (const auto &f : kFlavours)
        if (f.allowed) e.sec[n++].flavour = f.flavour;
    e.flags &= ~(TERV_EXP_ALL_SQUASH | TERV_EXP_NOHIDE | TERV_EXP_FSID | TERV_EXP_CROSSMNT | TERV_EXP_NOACL);
    e.flags |= TERV_EXP_NO_SUBTREE_CHECK | TERV_EXP_INSECURE_LOCKS;
    return e;
}

// Passes the result through and adds the write error's code on failure, so callers can wrap each
// write step in place.
bool Wrote(bool ok)
{
    if (!ok) TLIBC_ERR_SET(TLIBC_ERR_WRITE_FAILED);
    return ok;
}

// The rewrite of one exports file; 0 or -1 with the file unchanged.
int NFSExportsFileUpdate(const char *szFile, const char *szTarget, const TERV_NFS_EXT_RULE *pRule)
{
    // The new file is the old one without the target's entries, followed by the rule's clients. A
    // null rule therefore removes the target, and a rule for a target not yet listed adds it.
    if (szFile == nullptr || szFile[0] == '\0' || szTarget == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // Targets in the map are keys made by NFSExportsMapSet, which may be a disk's guid and so need
    // not begin with "/volume".
    const bool isMap = strcmp(szFile, TERV_NFS_EXPORTS_MAP) == 0;
    if (!isMap && !tlibc::StartsWith(szTarget, "/volume")) {
        syslog(LOG_ERR, "%s:%d Bad paramters: szTarget=%s", TLIBC_SRC_FILE, __LINE__, szTarget);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // New clients are checked before the rewrite begins, so a bad one is refused with nothing
    // written. Blanks are refused here, unlike in entries carried over from the file.
    for (const auto *c = pRule != nullptr ? pRule->pClient : nullptr; c != nullptr; c = c->pNext) {
        if (!HostIsSafe(c->szHost)) {
            syslog(LOG_ERR, "%s:%d Bad NFS client [%s] for %s", TLIBC_SRC_FILE, __LINE__, c->szHost, szTarget);
            TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
            return -1;
        }
    }
    // The file's name with six more characters must fit in 64 bytes.
    if (strlen(szFile) + 6 >= 64) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // The new file is the process's own, mode 0600, as mkstemp makes it. Its
    // private name tells the next writer what a killed one left.
    tlibc::FileRewrite rw(szFile);
    rw.SetOwnerAndMode(geteuid(), getegid(), 0600);
    if (!rw.Begin()) {
        syslog(LOG_ERR, "%s:%d failed to open %s, errno=%m", TLIBC_SRC_FILE, __LINE__,
               tlibc::PrivateTemplate(szFile).c_str());
        return -1;
    }
    FILE *fp = rw.Out();
    bool ok = true;
    {
        // Only a missing file counts as empty.
        char previous[TERV_EXP_PATH_MAX] = "";
        bool any = false;
        bool exists = false;
        ok = terv_share::ForEachEntryOfWholeFile(szFile, &exists, [&](const TERV_EXPORT_ENTRY &e) {
            // Returning true without writing drops this entry and goes on to the next. The path is
            // compared without regard to case.
            if (TLIBCUnicodeUTF8StrCaseCmp(e.path, szTarget) == 0) return true;
            // An entry of another path that cannot be written back fails the whole update, since
            // leaving it out would silently take away that client's export.
            if (!HostIsSafe(e.host, true)) {
                syslog(LOG_ERR, "%s:%d NFS client [%s] of %s cannot be written back", TLIBC_SRC_FILE, __LINE__,
                       e.host, e.path);
                TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
                return false;
            }
            // Consecutive entries of one path share a group: paths A, A, B give two groups, while
            // A, B, A give three. The any flag marks the first entry, when previous holds no path
            // yet.
            if (!any || strcmp(previous, e.path) != 0) {
                if (!Wrote(GroupStart(fp, e.path))) return false;
                snprintf(previous, sizeof previous, "%s", e.path);
                any = true;
            }
            return Wrote(EntryWrite(fp, e));
        });
    }
    // A rule without clients exports nothing: a path alone would be read as
    // exported to every host.
    if (ok && pRule != nullptr && pRule->pClient != nullptr) {
        // For a "/volume" target the group is named by the rule's own path, which may differ from
        // the target: TERVNFSRuleChangePath relies on this to drop the old path and write the new
        // one in a single rewrite. A guid key is written as it is.
        ok = Wrote(GroupStart(fp, tlibc::StartsWith(szTarget, "/volume") ? pRule->szPath : szTarget));
        for (const auto *c = pRule->pClient; ok && c != nullptr; c = c->pNext)
            ok = Wrote(EntryWrite(fp, EntryOfClient(*c)));
    }
    // The live name is only replaced in Commit, so leaving here keeps the old exports.
    if (!ok) return -1;
    if (!rw.Commit()) {
        if (TLIBCErrGet() == TLIBC_ERR_RENAME_FAILED) {
            syslog(LOG_ERR, "%s:%d failed to rename %s to %s, errno=%m", TLIBC_SRC_FILE, __LINE__,
                   rw.TempPath().c_str(), szFile);
        }
        return -1;
    }
    return 0;
}

// Where the expansion box is supported every path counts as external, whatever its name.
bool IsExternal(const char *path)
{
    return TERVEBoxIsSupported() || tlibc::StartsWith(path, "/volumeUSB") || tlibc::StartsWith(path, "/volumeSATA");
}

// "/etc/exports" under the path, and the map under the path's key.
int SetAll(const char *szPath, const TERV_NFS_EXT_RULE *pRule)
{
    // The exports file comes first and decides whether the map is touched. If the key or the map
    // step then fails, -1 is returned although the exports file already has the change.
    if (NFSExportsFileUpdate(TERV_NFS_EXPORTS, szPath, pRule) != 0) return -1;
    if (!IsExternal(szPath)) return 0;
    char key[508];
    if (NFSExportsMapSet(szPath, key, sizeof key) != 0) return -1;
    return NFSExportsFileUpdate(TERV_NFS_EXPORTS_MAP, key, pRule);
}

// A basic rule in its extended form, or null for none; false when the
// mapping failed.
bool ExtOf(const TERV_NFS_RULE *pRule, TERV_NFS_EXT_RULE **ppExt, const char *failMessage)
{
    *ppExt = nullptr;
    // A null rule succeeds with *ppExt null, which the writers take as removal. On true the caller
    // must free *ppExt with TERVNFSExtRuleFree, which accepts null.
    if (pRule == nullptr || TERVNFSMapRuleToExtRule(pRule, ppExt) == 0) return true;
    syslog(LOG_ERR, failMessage, TLIBC_SRC_FILE, __LINE__);
    return false;
}

}  // namespace

int NFSExportsWrite(const char *szFile, const char *szTarget, const TERV_NFS_EXT_RULE *pRule)
{
    return NFSExportsFileUpdate(szFile, szTarget, pRule) == 0 ? 0 : -1;
}

int NFSExportsMapSet(const char *szPath, char *szKey, int cbKey)
{
    // A size below 1 is refused before it is cast to size_t, where a negative one would become
    // huge.
    if (szPath == nullptr || szKey == nullptr || cbKey < 1) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    char guid[508] = "";
    int part = 0;
    const int rc = TERVFSExtDevGuidPartNumGet(szPath, guid, sizeof guid, &part);
    if (rc < 0) return -1;
    const size_t cb = static_cast<size_t>(cbKey);
    // Without a guid (0) the key is the path itself. Otherwise it is the guid and a bar, with the
    // partition number only above 1: guid "abcd" gives "abcd|2" for partition 2 and "abcd|" for
    // partition 1.
    const int n = rc == 0   ? snprintf(szKey, cb, "%s", szPath)
                  : part > 1 ? snprintf(szKey, cb, "%s|%d", guid, part)
                             : snprintf(szKey, cb, "%s|", guid);
    // A cut key could match another disk's or partition's entry, so truncation is an error.
    if (n < 0 || static_cast<size_t>(n) >= cb) {
        TLIBC_ERR_SET(TLIBC_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    return 0;
}

int TERVNFSRuleSet(const char *szFile, const char *szPath, const TERV_NFS_RULE *pRule)
{
    // Changes the one file named and leaves the map alone unless szFile is the map;
    // TERVNFSRuleSetAll handles both.
    TERV_NFS_EXT_RULE *ext = nullptr;
    if (!ExtOf(pRule, &ext, "%s:%d TERVNFSMapRuleToExtRule faild")) return -1;
    const int rc = NFSExportsWrite(szFile, szPath, ext);
    TERVNFSExtRuleFree(ext);
    return rc;
}

int TERVNFSRuleRemove(const char *szFile, const char *szPath)
{
    // The null rule passes through ExtOf unchanged, and the update writes back everything but this
    // path.
    return TERVNFSRuleSet(szFile, szPath, nullptr);
}

int TERVNFSRuleSetAll(const char *szPath, const TERV_NFS_RULE *pRule)
{
    // Refused before the mapping, so there is nothing to free on this way out.
    if (szPath == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    TERV_NFS_EXT_RULE *ext = nullptr;
    if (!ExtOf(pRule, &ext, "%s:%d TERVNFSMapExtRuleToRule faild")) return -1;
    const int rc = SetAll(szPath, ext);
    TERVNFSExtRuleFree(ext);
    return rc;
}

int TERVNFSExtRuleSetAll(const char *szPath, const TERV_NFS_EXT_RULE *pRule)
{
    // SetAll hands the path on to IsExternal, so null is stopped here.
    if (szPath == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    return SetAll(szPath, pRule);
}

int TERVNFSRuleChangePath(const char *szFile, const char *szOldPath, const char *szNewPath)
{
    if (szFile == nullptr || szFile[0] == '\0' || szOldPath == nullptr || szNewPath == nullptr ||
        !tlibc::StartsWith(szOldPath, "/volume") || !tlibc::StartsWith(szNewPath, "/volume")) {
        syslog(LOG_ERR, "%s:%d Bad Parameters", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    TERV_NFS_EXT_RULE *rule = nullptr;
    // szFile is only read from; the write below goes to the fixed exports file and, for external
    // paths, the map.
    const int found = TERVNFSExtRuleGet(szFile, szOldPath, &rule);
    if (found < 0) {
        syslog(LOG_ERR, "%s:%d Failed to get NFS rule by %s", TLIBC_SRC_FILE, __LINE__, szOldPath);
        return -1;
    }
    // No rule under the old path means nothing to move, which is a success, and rule was not set.
    if (found == 0) return 0;
    snprintf(rule->szPath, sizeof rule->szPath, "%s", szNewPath);
    // The old path is the target while the rule already carries the new one, so the old entries go
    // and the same clients return under the new path. For an external disk the map key is also
    // made from the old path.
    const int rc = TERVNFSExtRuleSetAll(szOldPath, rule);
    TERVNFSExtRuleFree(rule);
    if (rc != 0) {
        syslog(LOG_ERR, "%s:%d Failed to set path NFS rule from %s to %s", TLIBC_SRC_FILE, __LINE__, szOldPath,
               szNewPath);
        return -1;
    }
    return 0;
}
