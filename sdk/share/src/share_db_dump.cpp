// Writing smb.conf back from the share database.
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "terv_share_map.h"
#include "tlibc_bdb.h"
#include "tlibc_byte_order.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"
#include "tlibc_szlist.h"

namespace {

// Rewrites smb.conf from the share database. The cursor walks the records; a key starting with '#'
// has its stored lines copied out, while other records are unpacked and turned into key=value
// lines. Everything goes to a temporary file, which is flushed, synced and only then renamed over
// smb.conf, so a failure before the rename leaves the old file as it was. Last, a stamp taken from
// the new file is stored in the same database. The key and value buffers belong to one turn of the
// walk and are freed at its end.
struct DbData : tlibc::Slot<void, TLIBCBdbDataFree> {
    size_t cb = 0;
};

const char *YesNo(bool yes)
{
    return yes ? "yes" : "no";
}

// Lists are written between two "nobody" entries, so a comma is needed after the list only when it
// has content: "u1,u2" becomes "nobody,u1,u2,nobody" and an empty list becomes "nobody,nobody",
// without an empty entry in the middle.
const char *Separator(const char *list)
{
    return list[0] != '\0' ? "," : "";
}

// The section as read: its header as written, then its other lines.
bool ReservedSectionDump(FILE *fp, const void *value, size_t cbValue)
{
    if (value == nullptr || cbValue == 0) return false;
    tlibc::SzList lines(TLIBCListDBUnpack(value, static_cast<int>(cbValue)));
    if (lines.p == nullptr) {
        syslog(LOG_ERR, "%s:%d errno=%d TLIBCListDBUnpack() failed!!", TLIBC_SRC_FILE, __LINE__, TLIBCErrGet());
        return false;
    }
    // Item 0 is the section header, so a list without items cannot be written and fails the dump.
    if (lines.p->nItem < 1) return false;
    bool ok = fprintf(fp, "[%s]\n", TLIBCSzListGet(lines.p, 0)) >= 0;
    for (int i = 1; ok && i < lines.p->nItem; ++i) ok = fprintf(fp, "\t%s\n", TLIBCSzListGet(lines.p, i)) >= 0;
    if (!ok) TLIBC_ERR_SET(TLIBC_ERR_WRITE_FAILED);
    return ok;
}

// For an encrypted share the encryption line carries both the lock state and the stored browseable
// flag. Locked gives "show" or "no", unlocked gives "yes" or "hide", for browseable or not. A
// locked share is written browseable=no whatever its flag says, so "show" is what keeps the flag:
// locked and browseable gives browseable=no with encryption=show.
bool EncryptionLinesWrite(FILE *fp, const TERV_SHARE &s)
{
    const bool browseable = s.fBrowseable != 0;
    if ((s.flags & SHARE_ENCRYPTED) == 0) return fprintf(fp, "\tbrowseable=%s\n", YesNo(browseable)) >= 0;
    const bool locked = (s.flags & SHARE_ENC_LOCKED) != 0;
    if (fprintf(fp, "\tbrowseable=%s\n", locked ? "no" : YesNo(browseable)) < 0) return false;
    const char *mode = locked ? (browseable ? "show" : "no") : (browseable ? "yes" : "hide");
    if (fprintf(fp, "\tencryption=%s\n", mode) < 0) return false;
    if ((s.flags & SHARE_AUTODECRYPT) != 0 && fputs("\tautodecrypt=yes\n", fp) < 0) return false;
    // Only 16 is kept as it is; any other stored length, 0 included, is written as 32.
    return fprintf(fp, "\tlenEncKey=%d\n", s.lenEncKey == 16 ? 16 : 32) >= 0;
}

bool GeneralSectionDump(FILE *fp, const void *value, size_t cbValue)
{
    tlibc::HeapPtr<TERV_SHARE> owner;
    TERV_SHARE *p = nullptr;
    // A record is unpacked only when it is as long as it says.
    int rc = -1;
    // The size test comes first, so the length field at offset 44 is not read from a value shorter
    // than the packed header. A 300-byte value whose field says 304 is refused, and rc stays -1 so
    // that the refusal shares the log line below.
    if (cbValue < static_cast<size_t>(SHARE_PACKED_HEADER) ||
        tlibc::GetLe32(static_cast<const unsigned char *>(value) + 44) != cbValue) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_FORMAT);
    } else {
        rc = TERVShareDBUnPack(value, &p);
    }
    // Ownership is taken before rc is looked at, so whatever the unpacking left in p is freed on
    // the failure path too.
    owner.reset(p);
    if (rc != 0) {
        syslog(LOG_ERR, "%s:%d TERVShareDBUnPack() failed!! terverr=0x%04X", TLIBC_SRC_FILE, __LINE__, TLIBCErrGet());
        return false;
    }
    const TERV_SHARE &s = *p;
    std::string joined;
    // The valid users are those of the read list and the write list together. The comma is added
    // only when both have content: "u1,u2" and "u2" join as "u1,u2,u2", while an empty read list
    // and "u2" give just "u2".
    if (s.szReadList[0] != '\0' && s.szWriteList[0] != '\0') {
        joined = std::string(s.szReadList) + "," + s.szWriteList;
    } else {
        joined = s.szReadList[0] != '\0' ? s.szReadList : s.szWriteList;
    }
    if (RemoveSameUsers(joined.data()) < 0) {
        syslog(LOG_ERR, "%s:%d RemoveSameUsers() failed! terverr=0x%04X, szUserList=[%s]", TLIBC_SRC_FILE, __LINE__,
               TLIBCErrGet(), joined.c_str());
        return false;
    }
    // RemoveSameUsers() works on the string's own buffer and cannot update its size, so the size
    // is cut back to the first NUL.
    joined.resize(strlen(joined.c_str()));
    char guestOk[32];
    char writeable[32];
    if (ShareFTypeSetToConf(s.fType, guestOk, writeable, sizeof guestOk, sizeof writeable) != 0) {
        syslog(LOG_ERR, "%s:%d ShareFTypeSetToConf() failed! terverror=0x%04X, session[%s], fType=%d", TLIBC_SRC_FILE,
               __LINE__, TLIBCErrGet(), s.szName, s.fType);
        return false;
    }
    bool ok = fprintf(fp, "[%s]\n", s.szName) >= 0;
    // A forbidden share keeps its real invalid-user list under the "forbidden" key, because
    // "invalid users" is taken over by the group @users, which shuts out its members. Otherwise
    // the list goes to "invalid users" directly.
    if ((s.flags & SHARE_FORBIDDEN) != 0) {
        ok = ok && fprintf(fp, "\tforbidden=nobody,%s%snobody\n", s.szInvalidUsers, Separator(s.szInvalidUsers)) >= 0;
        ok = ok && fprintf(fp, "\tinvalid users=nobody,@%s,nobody\n", "users") >= 0;
    } else {
        ok = ok && fprintf(fp, "\tinvalid users=nobody,%s%snobody\n", s.szInvalidUsers, Separator(s.szInvalidUsers)) >= 0;
    }
    ok = ok && fprintf(fp, "\tvalid users=nobody,%s%snobody\n", joined.c_str(), Separator(joined.c_str())) >= 0;
    ok = ok && fprintf(fp, "\tcomment=\"%s\"\n", s.szComment) >= 0;
    ok = ok && fprintf(fp, "\tpath=%s\n", s.szPath) >= 0;
    ok = ok && fprintf(fp, "\tguest ok=%s\n", guestOk) >= 0;
    ok = ok && EncryptionLinesWrite(fp, s);
    struct Flag {
        const char *key;
        uint32_t bit;
    };
    constexpr Flag kFlags[] = {{"fileindex", SHARE_FILEINDEX},
                               {"mediaindex", SHARE_MEDIAINDEX},
                               {"edit tervacl", SHARE_EDIT_ACL},
                               {"enable recycle bin", SHARE_RECYCLE_BIN},
                               {"recycle bin admin only", SHARE_RECYCLE_ADMIN_ONLY},
                               {"hide unreadable", SHARE_HIDE_UNREADABLE}};
    // Since ok is tested before the call, the first failed write stops all later ones, and one
    // check at the end reports it.
    for (const Flag &f : kFlags) ok = ok && fprintf(fp, "\t%s=%s\n", f.key, YesNo((s.flags & f.bit) != 0)) >= 0;
    // These are bits of ftpDisable, not of flags: a value of 5 is 4 + 1 and gives list yes, modify
    // no, download yes.
    constexpr Flag kFtp[] = {{"ftp disable list", 1}, {"ftp disable modify", 2}, {"ftp disable download", 4}};
    for (const Flag &f : kFtp)
        ok = ok && fprintf(fp, "\t%s=%s\n", f.key, YesNo((static_cast<uint32_t>(s.ftpDisable) & f.bit) != 0)) >= 0;
    ok = ok && fprintf(fp, "\tread list=nobody,%s%snobody\n", s.szReadList, Separator(s.szReadList)) >= 0;
    ok = ok && fprintf(fp, "\twrite list=nobody,%s%snobody\n", s.szWriteList, Separator(s.szWriteList)) >= 0;
    ok = ok && fprintf(fp, "\twriteable=%s\n", writeable) >= 0;
    if (!ok) TLIBC_ERR_SET(TLIBC_ERR_WRITE_FAILED);
    return ok;
}

bool CursorStep(TLIB_BDB *db, int step)
{
    if (db->cursorStep == step || TLIBCBdbCursorSetType(db, step) == 0) return true;
    syslog(LOG_ERR, "%s:%d TLIBCBdbCursorSetType() failed, terverr=0x%04X", TLIBC_SRC_FILE, __LINE__, TLIBCErrGet());
    return false;
}

// Every record of the database as its smb.conf section.
bool RecordsDump(TLIB_BDB *db, FILE *fp)
{
    if (!CursorStep(db, TLIBC_BDB_CURSOR_FIRST)) return false;
    // The cursor stays on FIRST for one read and is switched to NEXT before the second. The switch
    // sits at the top of the loop, so a record skipped with continue still moves the walk on.
    for (bool first = true;; first = false) {
        if (!first && !CursorStep(db, TLIBC_BDB_CURSOR_NEXT)) return false;
        DbData key;
        DbData value;
        // Only the end of the records ends the dump well: a page that cannot
        // be read would leave the shares after it out of smb.conf.
        if (TLIBCBdbCursorGet(db, &key.p, &key.cb, &value.p, &value.cb, 0) != 0) {
            if (TLIBCErrGet() == TLIBC_ERR_DB_END) return true;
            syslog(LOG_ERR, "%s:%d TLIBCBdbCursorGet() failed, terverr=0x%04X", TLIBC_SRC_FILE, __LINE__,
                   TLIBCErrGet());
            return false;
        }
        if (key.p == nullptr || key.cb == 0) {
            syslog(LOG_WARNING, "%s:%d TLIBCBdbCursorGet() get a NULL key!", TLIBC_SRC_FILE, __LINE__);
            continue;
        }
        // The key's length may count a closing NUL, so the name ends at the first NUL or at
        // key.cb, whichever comes first: six bytes "HOMES\0" give "HOMES".
        const std::string name(static_cast<const char *>(key.p), strnlen(static_cast<const char *>(key.p), key.cb));
        if (name[0] == '#') {
            // Among the '#' records only those whose name, without the '#', is of section type 1
            // are written; the others are passed over without an error.
            if (TERVShareSectionTypeGet(name.c_str() + 1) != 1) continue;
            if (!ReservedSectionDump(fp, value.p, value.cb)) {
                syslog(LOG_ERR, "%s:%d ReservedSectionDump() failed! key=%s, terverr=0x%04X", TLIBC_SRC_FILE,
                       __LINE__, name.c_str(), TLIBCErrGet());
                return false;
            }
            continue;
        }
        if (!GeneralSectionDump(fp, value.p, value.cb)) {
            syslog(LOG_ERR, "%s:%d GeneralSectionDump() failed!! key=%s, terverr=0x%04X", TLIBC_SRC_FILE, __LINE__,
                   name.c_str(), TLIBCErrGet());
            return false;
        }
    }
}

void TempRemove()
{
    // A missing file already is the wanted state. Leaving the error code alone in that case keeps
    // the one that explains why the dump failed.
    if (unlink(TERV_SMB_CONF_TMP) != 0 && errno != ENOENT) TLIBC_ERR_SET(TLIBC_ERR_REMOVE_FAILED);
}

}  // namespace

int TERVShareDBDump(TERV_SHARE_DB *pDb)
{
    if (pDb == nullptr || pDb->pDb == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    tlibc::File fp(fopen(TERV_SMB_CONF_TMP, "w"));
    if (!fp) {
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return -1;
    }
    bool ok = RecordsDump(pDb->pDb, fp.get());
    // What is renamed over smb.conf is on the disk first.
    if (ok && (fflush(fp.get()) != 0 || fsync(fileno(fp.get())) != 0)) {
        syslog(LOG_ERR, "%s:%d fflush failed!! errno=%d/%m", TLIBC_SRC_FILE, __LINE__, errno);
        TLIBC_ERR_SET(TLIBC_ERR_WRITE_FAILED);
        ok = false;
    }
    if (!ok) {
        TempRemove();
        return -1;
    }
    // On one file system rename() replaces the target in a single step, so a reader opens either
    // the old smb.conf or the complete new one.
    if (rename(TERV_SMB_CONF_TMP, TERV_SMB_CONF) != 0) {
        TLIBC_ERR_SET(TLIBC_ERR_RENAME_FAILED);
        TempRemove();
        return -1;
    }
    // The file renamed into place, written from this database: it is
    // current however soon it is checked.
    tlibc::BdbSourceStamp stamp;
    // The descriptor still refers to the renamed file, so the stamp describes what was written
    // here and not whatever the path may name by now. From this point a return of -1 no longer
    // means that smb.conf is unchanged: the new file is in place and only its stamp is lacking.
    if (!tlibc::BdbSourceStampTake(fileno(fp.get()), &stamp, true)) {
        syslog(LOG_ERR, "%s:%d stat() [%s] failed, errno=%d/%m", TLIBC_SRC_FILE, __LINE__, TERV_SMB_CONF, errno);
        syslog(LOG_ERR, "%s:%d ShareDbConfSyncTimeSet() failed! terverr=0x%04X", TLIBC_SRC_FILE, __LINE__,
               TLIBCErrGet());
        return -1;
    }
    if (tlibc::BdbSourceStampSet(pDb->pDb, stamp) != 0) {
        syslog(LOG_ERR, "%s:%d TLIBCBdbConfSyncTimeSet() failed!! terverr=0x%04X", TLIBC_SRC_FILE, __LINE__,
               TLIBCErrGet());
        syslog(LOG_ERR, "%s:%d ShareDbConfSyncTimeSet() failed! terverr=0x%04X", TLIBC_SRC_FILE, __LINE__,
               TLIBCErrGet());
        return -1;
    }
    return 0;
}
