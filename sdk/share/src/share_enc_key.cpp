// Key files of encrypted shares: the wrapping password, the settings behind
// it, key verification, key writing and the backup copy.
#include <crypt.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "copy_internal.h"
#include "ea_walk.h"
#include "share_enc_internal.h"
#include "share_owner.h"
#include "terv_share_db.h"
#include "tlibc_clock.h"
#include "tlibc_err.h"
#include "tlibc_file_key_value.h"
#include "tlibc_proc.h"
#include "tlibc_raii.h"
#include "tlibc_unicode.h"
#include "tlibc_tmp_names.h"


namespace {

// Clears a buffer that held a secret when the scope ends.
struct Wipe {
    void *p;
    size_t n;
    ~Wipe() { explicit_bzero(p, n); }
};
struct WipeString {
    std::string &s;
    ~WipeString() { explicit_bzero(s.data(), s.size()); }
};

// One setting of the encryption settings file, which must belong to root and
// be readable by nobody else: its values open every key file.
int SettingGet(const char *szKey, char *szOut, size_t cbOut)
{
    struct stat st {};
    if (stat(TERV_SHARE_ENC_SETTINGS, &st) != 0) {
        syslog(LOG_ERR, "%s:%d %s missing", TLIBC_SRC_FILE, __LINE__, TERV_SHARE_ENC_SETTINGS);
        TLIBC_ERR_SET(TLIBC_ERR_FILE_NOT_FOUND);
        return -1;
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & 077) != 0) {
        syslog(LOG_ERR, "%s:%d %s must be a file of root readable by root only", TLIBC_SRC_FILE, __LINE__,
               TERV_SHARE_ENC_SETTINGS);
        TLIBC_ERR_SET(TLIBC_ERR_PERMISSION_DENIED);
        return -1;
    }
    if (TLIBCFileGetKeyValue(TERV_SHARE_ENC_SETTINGS, szKey, szOut, static_cast<int>(cbOut), 0) <= 0) {
        syslog(LOG_ERR, "%s:%d no %s in %s", TLIBC_SRC_FILE, __LINE__, szKey, TERV_SHARE_ENC_SETTINGS);
        if (TLIBCErrGet() == 0) TLIBC_ERR_SET(TLIBC_ERR_KEY_NOT_FOUND);
        return -1;
    }
    return 0;
}

// MD5-crypt of the text with the salt argument; 0 or -1.
int Md5Crypt(const char *szText, const char *szSalt, char *szOut)
{
    struct crypt_data data;
    memset(&data, 0, sizeof(data));
    const char *hash = crypt_r(szText, szSalt, &data);
    const bool ok = hash != nullptr && strncmp(hash, "$1$", 3) == 0 && strlen(hash) < kShareEncHashSize;
    if (ok) snprintf(szOut, kShareEncHashSize, "%s", hash);
    explicit_bzero(&data, sizeof(data));
    if (!ok) {
        TLIBC_ERR_SET(TLIBC_ERR_FAILED);
        return -1;
    }
    return 0;
}

bool ExportFilePath(const char *szName, char *szOut, size_t cbOut)
{
    return static_cast<size_t>(snprintf(szOut, cbOut, "%s%s", TERV_SHARE_ENC_EXPORT_PREFIX, szName)) < cbOut;
}

// The export file lies in "/tmp", where everyone may write, and holds a
// secret: the wrap tool writes it in a private folder beside it, whence it
// goes into place with mode 0600, replacing (never writing through) what
// lay at its name. The folder's name is no share's export name.
class ExportStage {
public:
    ExportStage() : dir_(TLIBC_TMP_KEY_EXPORT_STAGE)
    {
        made_ = mkdtemp(dir_.data()) != nullptr;
        file_ = dir_ + "/key";
    }
    ~ExportStage()
    {
        if (!made_) return;
        unlink(file_.c_str());
        rmdir(dir_.c_str());
    }
    ExportStage(const ExportStage &) = delete;
    ExportStage &operator=(const ExportStage &) = delete;

    bool Made() const { return made_; }
    const char *File() const { return file_.c_str(); }
    bool MoveTo(const char *szPath) const
    {
        tlibc::Fd fd(open(file_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        return fd.get() >= 0 && fchmod(fd.get(), 0600) == 0 && rename(file_.c_str(), szPath) == 0;
    }

private:
    std::string dir_;
    std::string file_;
    bool made_ = false;
};

// The key directory exists with mode 0700.
bool KeyDirReady()
{
    const int state = TERVShareCheckFolderState(TERV_SHARE_ENC_KEY_DIR);
    if (state < 0) return false;
    if (state == 0) {
        TLIBCProcExec("/bin/rm", "-f", TERV_SHARE_ENC_KEY_DIR, nullptr, nullptr);
        if (mkdir(TERV_SHARE_ENC_KEY_DIR, 0700) != 0) {
            syslog(LOG_ERR, "%s:%d Failed to create encrypt key dir.", TLIBC_SRC_FILE, __LINE__);
            TLIBC_ERR_SET(TLIBC_ERR_MKDIR_FAILED);
            return false;
        }
    }
    chmod(TERV_SHARE_ENC_KEY_DIR, 0700);
    return true;
}

// A new backup copy of the key file, "name@time".
void BackupMake(const char *szName, const char *szKeyFile, char *szBackup, size_t cbBackup)
{
    snprintf(szBackup, cbBackup, "%s/%s@%ld", TERV_SHARE_ENC_KEY_DIR, szName, static_cast<long>(TLIBCClockNow()));
    TLIBCProcExec("/bin/cp", "-f", szKeyFile, szBackup, nullptr);
}

void BackupRefresh(const TERV_SHARE_ENC_CTX *c)
{
    char backup[4096];
    const int found = ShareEncKeyBackupFind(TERV_SHARE_ENC_KEY_DIR, c->szName, backup, sizeof(backup));
    if (found == 1) {
        struct stat st {};
        const bool sized64 = stat(backup, &st) == 0 && st.st_size == 64;
        if (c->keyMode == ENC_KEY_PLAIN || (c->keyMode == ENC_KEY_STORED && !sized64)) {
            unlink(backup);
            BackupMake(c->szName, c->szKeyFile, backup, sizeof(backup));
            syslog(LOG_ERR, "%s:%d share[%s] restore key file", TLIBC_SRC_FILE, __LINE__, c->szName);
        }
    } else if (found == 0 && (c->keyMode == ENC_KEY_PLAIN || c->keyMode == ENC_KEY_HASHED)) {
        BackupMake(c->szName, c->szKeyFile, backup, sizeof(backup));
        syslog(LOG_ERR, "%s:%d first mount enc share[%s], backup key file[%s]", TLIBC_SRC_FILE, __LINE__,
               c->szName, backup);
    }
}

// Line `index` (0 first) of the text without its line end; false when the
// text has no such complete or final line.
bool OutputLine(const std::string &text, int index, std::string &line)
{
    size_t pos = 0;
    for (int i = 0; i < index; ++i) {
        const size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) return false;
        pos = nl + 1;
    }
    if (pos >= text.size()) return false;
    const size_t nl = text.find('\n', pos);
    line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    return true;
}

// The caller's key upload, which may lie below folders other users can
// rename: opened once, its folders walked without following a link, and
// only a regular file (never waited on as a FIFO). -1 when there is none
// (logged); `at` keeps its folder.
int UploadOpen(const char *szPath, tlibc::Beneath &at)
{
    const int fd = terv_share::MetaParent(szPath, at) ? tlibc::OpenBeneath(at.dir, at.name, O_RDONLY) : -1;
    if (fd < 0) syslog(LOG_ERR, "%s:%d %s not read, reason=[(%d)%m]", TLIBC_SRC_FILE, __LINE__, szPath, errno);
    return fd;
}

}  // namespace

namespace terv_share {

bool ShareEncKeyFilePath(const char *szName, char *szOut, size_t cbOut)
{
    return static_cast<size_t>(snprintf(szOut, cbOut, "%s/%s", TERV_SHARE_ENC_KEY_DIR, szName)) < cbOut;
}

bool ShareEncKeyFileDefault(TERV_SHARE_ENC_CTX *pCtx)
{
    if (pCtx->szKeyFile[0] != '\0') return true;
    if (ShareEncKeyFilePath(pCtx->szName, pCtx->szKeyFile, sizeof(pCtx->szKeyFile))) return true;
    pCtx->szKeyFile[0] = '\0';
    TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
    return false;
}

int ShareEncExportPasswordGet(char *szOut, size_t cbOut)
{
    return SettingGet("export_password", szOut, cbOut);
}

}  // namespace terv_share

using terv_share::ShareEncKeyFileDefault;

int ShareEncWrapPasswordGet(const char *szName, char *szOut)
{
    char salt[16] = {};
    if (SettingGet("keyfile_salt", salt, sizeof(salt)) != 0) return -1;
    if (strlen(salt) != 8 || strspn(salt, "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") != 8) {
        syslog(LOG_ERR, "%s:%d keyfile_salt in %s is not 8 characters of the crypt alphabet", TLIBC_SRC_FILE,
               __LINE__, TERV_SHARE_ENC_SETTINGS);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_FORMAT);
        return -1;
    }
    char setting[16];
    snprintf(setting, sizeof(setting), "$1$%s", salt);
    return Md5Crypt(szName, setting, szOut);
}

int ShareEncKeyBackupFind(const char *szDir, const char *szName, char *szOut, size_t cbOut)
{
    tlibc::Dir dir(opendir(szDir));
    if (!dir) return -1;
    while (const dirent *e = readdir(dir.get())) {
        const char *at = strchr(e->d_name, '@');
        if (at == nullptr) continue;
        const size_t len = static_cast<size_t>(at - e->d_name);
        if (len > 256) continue;
        const std::string head(e->d_name, len);
        if (TLIBCUnicodeUTF8StrCaseCmp(head.c_str(), szName) != 0) continue;
        if (static_cast<size_t>(snprintf(szOut, cbOut, "%s/%s", szDir, e->d_name)) >= cbOut) return -1;
        return 1;
    }
    return 0;
}

int KeyWrap(TERV_SHARE_ENC_CTX *c)
{
    if (c == nullptr || c->szName[0] == '\0') {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    if (!ShareEncKeyFileDefault(c)) return -1;
    char wrapPw[kShareEncHashSize] = {};
    char hashed[kShareEncHashSize] = {};
    char exportPw[64] = {};
    Wipe w1{wrapPw, sizeof(wrapPw)}, w2{hashed, sizeof(hashed)}, w3{exportPw, sizeof(exportPw)};
    if (ShareEncWrapPasswordGet(c->szName, wrapPw) != 0) return -1;

    const char *text = nullptr;
    const char *password = wrapPw;
    switch (c->keyMode) {
    case ENC_KEY_PLAIN:
        text = c->szKey;
        break;
    case ENC_KEY_STORED:
        // The plain key file turns into the hashed form of what it holds.
        if (KeyVerify(c) != 0) return -1;
        [[fallthrough]];
    case ENC_KEY_HASHED:
        if (Md5Crypt(c->szKey, wrapPw, hashed) != 0) return -1;
        text = hashed;
        break;
    case ENC_KEY_EXPORT:
        if (terv_share::ShareEncExportPasswordGet(exportPw, sizeof(exportPw)) != 0) return -1;
        if (!ExportFilePath(c->szName, c->szKeyFile, sizeof(c->szKeyFile))) {
            TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
            return -1;
        }
        text = c->szKey;
        password = exportPw;
        break;
    default:
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    if (!KeyDirReady()) return -1;

    std::optional<ExportStage> stage;
    if (c->keyMode == ENC_KEY_EXPORT && !stage.emplace().Made()) {
        syslog(LOG_ERR, "%s:%d wrap key failed. %m", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_WRITE_FAILED);
        return -1;
    }
    const char *target = stage ? stage->File() : c->szKeyFile;
    std::string input = std::string(text) + "\n" + password + "\n";
    WipeString w4{input};
    const int rc = tlibc::ProcExitStatus({TERV_SHARE_ENC_WRAP_PROG, target}, &input);
    if (rc < 0) {
        syslog(LOG_ERR, "%s:%d wrap key failed.", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    // A key that was not written would leave the share mounted with a
    // passphrase stored nowhere.
    if (rc != 0 || access(target, F_OK) != 0 || (stage && !stage->MoveTo(c->szKeyFile))) {
        syslog(LOG_ERR, "%s:%d wrap key failed. status=%d", TLIBC_SRC_FILE, __LINE__, rc);
        TLIBC_ERR_SET(TLIBC_ERR_WRITE_FAILED);
        return -1;
    }
    BackupRefresh(c);
    return 0;
}

int KeyVerify(TERV_SHARE_ENC_CTX *c)
{
    if (c == nullptr || c->szName[0] == '\0' || c->keyMode < ENC_KEY_CHECK || c->keyMode > ENC_KEY_EXPORT) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    if (!ShareEncKeyFileDefault(c)) return -1;
    char password[kShareEncHashSize] = {};
    Wipe w1{password, sizeof(password)};
    if (ShareEncWrapPasswordGet(c->szName, password) != 0) return -1;
    char wrapPw[kShareEncHashSize];
    Wipe w2{wrapPw, sizeof(wrapPw)};
    memcpy(wrapPw, password, sizeof(wrapPw));

    if (c->keyMode == ENC_KEY_CHECK) {
        terv_share::SharePtr share = terv_share::ShareByName(c->szName);
        if (!share) {
            syslog(LOG_ERR, "%s:%d ShareGet(%s) failed, terverr=0x%04X", TLIBC_SRC_FILE, __LINE__, c->szName,
                   TLIBCErrGet());
            return -1;
        }
        c->keyMode = (share->flags & SHARE_AUTODECRYPT) ? ENC_KEY_PLAIN : ENC_KEY_HASHED;
    } else if (c->keyMode == ENC_KEY_EXPORT) {
        if (terv_share::ShareEncExportPasswordGet(password, sizeof(password)) != 0) return -1;
    }

    tlibc::Beneath uploadAt;
    tlibc::Fd upload(c->keyMode == ENC_KEY_EXPORT ? UploadOpen(c->szKeyFile, uploadAt) : -1);
    if (c->keyMode != ENC_KEY_EXPORT && access(c->szKeyFile, F_OK) != 0) {
        if (c->keyMode == ENC_KEY_STORED) {
            syslog(LOG_ERR, "%s:%d %s not found", TLIBC_SRC_FILE, __LINE__, c->szKeyFile);
            TLIBC_ERR_SET(TLIBC_ERR_KEY_FILE_MISSING);
            return -1;
        }
        syslog(LOG_ERR, "%s:%d %s not found!", TLIBC_SRC_FILE, __LINE__, c->szKeyFile);
        return KeyWrap(c);
    }

    std::string input = password;
    std::string out;
    WipeString w3{input}, w4{out};
    // An upload that could not be opened unwraps to nothing, as a missing
    // file did; the tool reads the one that was.
    const terv_share::CopyInherited uploadRead(upload.get());
    const std::string keyFile = c->keyMode == ENC_KEY_EXPORT ? uploadRead.Path() : std::string(c->szKeyFile);
    int rc = 0;
    if (c->keyMode != ENC_KEY_EXPORT || upload.get() >= 0) {
        rc = tlibc::ProcExitStatus({TERV_SHARE_ENC_UNWRAP_PROG, keyFile.c_str()}, &input, &out);
    }
    if (rc < 0) {
        syslog(LOG_ERR, "%s:%d popen failed.", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    std::string first, found;
    WipeString w5{found};
    if (!OutputLine(out, 0, first) || !OutputLine(out, 1, found)) {
        TLIBC_ERR_SET(TLIBC_ERR_PASSPHRASE_MISMATCH);
        syslog(LOG_ERR, "%s:%d output error [%s]. error=[%d/%m]", TLIBC_SRC_FILE, __LINE__, first.c_str(), errno);
        return -1;
    }

    char hashed[kShareEncHashSize] = {};
    Wipe w6{hashed, sizeof(hashed)};
    int result = 0;
    switch (c->keyMode) {
    case ENC_KEY_PLAIN:
    case ENC_KEY_HASHED:
        if (c->keyMode == ENC_KEY_HASHED && Md5Crypt(c->szKey, wrapPw, hashed) != 0) return -1;
        if (found != (c->keyMode == ENC_KEY_PLAIN ? c->szKey : hashed)) {
            TLIBC_ERR_SET(TLIBC_ERR_PASSPHRASE_MISMATCH);
            result = -1;
        } else {
            TLIBCErrSetCode(0);
        }
        break;
    case ENC_KEY_STORED:
        snprintf(c->szKey, sizeof(c->szKey), "%s", found.c_str());
        break;
    case ENC_KEY_EXPORT:
        // An imported key replaces the passphrase, then checks against the
        // share's own key file.
        snprintf(c->szKey, sizeof(c->szKey), "%s", found.c_str());
        // Only while its name still holds the file read.
        if (!terv_share::CopyRemoveHeld(uploadAt.dir, uploadAt.name.c_str(), upload.get(), 0)) {
            syslog(LOG_ERR, "%s:%d %s not removed, reason=[(%d)%m]", TLIBC_SRC_FILE, __LINE__, c->szKeyFile, errno);
        }
        c->szKeyFile[0] = '\0';
        c->keyMode = ENC_KEY_CHECK;
        return KeyVerify(c);
    default:
        break;
    }
    return result;
}
