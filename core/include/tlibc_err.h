// Process-wide error state shared by the core library, the SDK and the updater.
#pragma once

// Error codes: 16-bit values whose low byte is zero.
enum : int {
    TLIBC_ERR_BUFFER_TOO_SMALL = 0x0100,
    TLIBC_ERR_OUT_OF_MEMORY = 0x0200,
    TLIBC_ERR_PERMISSION_DENIED = 0x0300,
    TLIBC_ERR_LOCK_FAILED = 0x0400,
    TLIBC_ERR_UNLOCK_FAILED = 0x0500,
    TLIBC_ERR_NOT_EXIST = 0x0600,
    TLIBC_ERR_FILE_NOT_FOUND = 0x0700,
    TLIBC_ERR_TARGET_EXISTS = 0x0800,           // and no free name was found
    TLIBC_ERR_OPEN_FAILED = 0x0900,
    TLIBC_ERR_READ_FAILED = 0x0A00,
    TLIBC_ERR_WRITE_FAILED = 0x0B00,
    TLIBC_ERR_LOCK_DIR = 0x0C00,
    TLIBC_ERR_BAD_PARAMETER = 0x0D00,
    TLIBC_ERR_NOT_LOCAL_DOMAIN = 0x0F00,
    TLIBC_ERR_BAD_IP_ADDRESS = 0x1000,
    TLIBC_ERR_CODE_1100 = 0x1100,
    TLIBC_ERR_BAD_SHARE_NAME = 0x1200,
    TLIBC_ERR_SHARE_EXISTS = 0x1300,
    TLIBC_ERR_SHARE_NOT_FOUND = 0x1400,
    TLIBC_ERR_GROUP_NOT_FOUND = 0x1800,
    TLIBC_ERR_EMPTY_ACCOUNT_NAME = 0x1A00,
    TLIBC_ERR_USER_NOT_FOUND = 0x1D00,
    TLIBC_ERR_KEY_NOT_FOUND = 0x2000,
    TLIBC_ERR_KEY_EXISTS = 0x2100,
    TLIBC_ERR_SECTION_NOT_FOUND = 0x2200,
    TLIBC_ERR_QUOTA_EXCEEDED = 0x2400,
    TLIBC_ERR_SPACE_CHECK = 0x2500,
    TLIBC_ERR_SEEK_FAILED = 0x2600,
    TLIBC_ERR_STAT_FAILED = 0x2700,
    TLIBC_ERR_RENAME_FAILED = 0x2800,
    TLIBC_ERR_NO_SPACE = 0x2900,
    TLIBC_ERR_EXEC_FAILED = 0x2A00,
    TLIBC_ERR_UNMOUNT_FAILED = 0x2C00,
    TLIBC_ERR_NO_OPERATION = 0x2D00,            // an operation slot is empty
    TLIBC_ERR_TIMEOUT = 0x2E00,
    TLIBC_ERR_BAD_FORMAT_ARG = 0x3100,
    TLIBC_ERR_BAD_SAMPLE_POSITION = 0x3200,
    TLIBC_ERR_CHECKSUM_MISMATCH = 0x3800,
    TLIBC_ERR_REMOVE_FAILED = 0x3900,
    TLIBC_ERR_MOVE_FAILED = 0x3A00,
    TLIBC_ERR_COPY_FAILED = 0x3B00,
    TLIBC_ERR_MKDIR_FAILED = 0x3C00,
    TLIBC_ERR_BAD_FORMAT = 0x4000,
    TLIBC_ERR_RAID_INFO = 0x6100,
    TLIBC_ERR_CODE_6A00 = 0x6A00,
    TLIBC_ERR_IO = 0x6C00,
    TLIBC_ERR_FAILED = 0x8000,
    TLIBC_ERR_SYSTEM_FAILED = 0x8100,
    TLIBC_ERR_VOLUME_INFO = 0x8300,
    TLIBC_ERR_READ_ONLY_FS = 0x8400,
    TLIBC_ERR_FORK_FAILED = 0x9700,
    TLIBC_ERR_PORT_CONFLICT = 0x9900,
    TLIBC_ERR_PATH_NOT_USABLE = 0x9A00,
    TLIBC_ERR_NOT_DIRECTORY = 0xA000,
    TLIBC_ERR_PATH_PART_NOT_DIR = 0xA100,       // an inner path component is not a directory
    TLIBC_ERR_DEST_IS_DIR = 0xA200,
    TLIBC_ERR_DEST_EXISTS = 0xA300,             // and may not be replaced
    TLIBC_ERR_FILE_TOO_LARGE = 0xA400,          // for a FAT destination
    TLIBC_ERR_CANCELLED = 0xA600,
    TLIBC_ERR_INTERRUPTED = 0xA700,
    TLIBC_ERR_PASSPHRASE_MISMATCH = 0xA800,
    TLIBC_ERR_KEY_FILE_MISSING = 0xA900,
    TLIBC_ERR_DB_FORMAT = 0xB100,
    TLIBC_ERR_DB_GET = 0xB200,
    TLIBC_ERR_DB_PUT = 0xB300,
    TLIBC_ERR_DB_DELETE = 0xB400,
    TLIBC_ERR_DB_END = 0xB500,
    TLIBC_ERR_BAD_ACCESS_TYPE = 0xB600,
    TLIBC_ERR_CODE_BC00 = 0xBC00,
    TLIBC_ERR_BAD_PATH = 0xBE00,
    TLIBC_ERR_OUTPUT_TOO_SMALL = 0xBF00,        // a caller's array or buffer
    TLIBC_ERR_ACTION_NOT_ALLOWED = 0xC000,
    TLIBC_ERR_PATH_TOO_LONG = 0xC300,
    TLIBC_ERR_INDEX_NOT_SUPPORTED = 0xD100,
    TLIBC_ERR_NO_FILE_INDEX = 0xD200,
    TLIBC_ERR_NOT_SUPPORTED = 0xD900,
    TLIBC_ERR_CODE_DA00 = 0xDA00,
    TLIBC_ERR_CODE_DB00 = 0xDB00,
    TLIBC_ERR_NOT_A_LINK = 0xE200,
};

// The last error code; file and line are kept by the error module.
extern int gTlibErrCode;

void TLIBCErrSet(int code, const char *file, int line);
void TLIBCErrSetCode(int code);
int TLIBCErrGet();
const char *TLIBCErrGetFile();
int TLIBCErrGetLine();

// Small writers of the updater's own log file.
void TLIBCErrLogClear(const char *path);
int TLIBCErrLogSet(const char *path, const char *text);

namespace tlibc_detail {
constexpr const char *BaseName(const char *path)
{
    const char *base = path;
    for (; *path != '\0'; ++path) {
        if (*path == '/') base = path + 1;
    }
    return base;
}
}  // namespace tlibc_detail

// The name of the source file being compiled, as the error state records it.
#define TLIBC_SRC_FILE (::tlibc_detail::BaseName(__FILE__))

// Records a code with this file and line.
#define TLIBC_ERR_SET(code) TLIBCErrSet((code), TLIBC_SRC_FILE, __LINE__)

namespace tlibc {

// The error state of one moment, put back later: what a clean-up, a hook or
// an expected miss sets does not replace the error being reported.
class ErrStateKeep {
public:
    ErrStateKeep() : code_(TLIBCErrGet()), file_(TLIBCErrGetFile()), line_(TLIBCErrGetLine()) {}
    void Restore() const { TLIBCErrSet(code_, file_, line_); }

private:
    int code_;
    const char *file_;
    int line_;
};

}  // namespace tlibc

// The error state's suffix in log lines: code, file and line of the last error.
#define TLIBC_ERR_FMT "[0x%04X %s:%d]"
#define TLIBC_ERR_ARGS TLIBCErrGet(), TLIBCErrGetFile(), TLIBCErrGetLine()
