// The progress of the platform's mkfs and resize tools, from the files they write.
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "terv_fs_info.h"
#include "tlibc_check.h"
#include "tlibc_proc.h"
#include "tlibc_platform_file.h"
#include "tlibc_tmp_names.h"

// Turns /dev/mapper/vol1 into mapper.vol1, with the slashes made dots so that the result can be
// part of a single file name. A suffix longer than the buffer is cut without an error.
int TERVFSProgressSuffixGet(const char *szDevPath, char *szSuffix, int size)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != szDevPath) || !TLIBC_ARG_CHECK(((void *)0) != szSuffix) ||
        !TLIBC_ARG_CHECK(0 < size)) {
        return -1;
    }
    // The tools name their files after device nodes only.
    if (strncmp(szDevPath, "/dev/", 5) != 0) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    snprintf(szSuffix, size, "%s", szDevPath + 5);
    for (char *p = szSuffix; *p != '\0'; ++p) {
        if (*p == '/') *p = '.';
    }
    return 0;
}

// Reads one line of the form done/total, such as 120/4096. The outputs are written only on
// success, so after -1 they hold what the caller put there.
int TERVFSMkfsStatusGet(const char *szDevPath, uint64_t *pDone, uint64_t *pTotal)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != pDone) || !TLIBC_ARG_CHECK(((void *)0) != pTotal)) return -1;
    char suffix[PATH_MAX];
    if (TERVFSProgressSuffixGet(szDevPath, suffix, sizeof(suffix)) != 0) return -1;
    char file[PATH_MAX + 32];
    snprintf(file, sizeof(file), TLIBC_TMP_MKFS_PROGRESS_FORMAT, suffix);

    FILE *fp = tlibc::FopenPlatformFile(file);
    if (fp == nullptr) {
        // A missing file gets its own code, so callers can tell it from one that exists but cannot
        // be opened.
        TLIBC_ERR_SET(errno == ENOENT ? TLIBC_ERR_FILE_NOT_FOUND : TLIBC_ERR_OPEN_FAILED);
        syslog(LOG_DEBUG, "%s:%d Failed to open file: %s , errno : %m", TLIBC_SRC_FILE, __LINE__, file);
        return -1;
    }
    char line[64] = "";
    unsigned long done = 0, total = 0;
    // After a failed read the buffer is emptied, so an empty file ends in the parse failure below.
    if (fgets(line, sizeof(line), fp) == nullptr) line[0] = '\0';
    fclose(fp);
    line[strcspn(line, "\n")] = '\0';
    // Both numbers must be there: "120/" converts only one field and is refused.
    bool ok = sscanf(line, "%lu/%lu", &done, &total) == 2;
    if (!ok) {
        TLIBC_ERR_SET(TLIBC_ERR_SYSTEM_FAILED);
        syslog(LOG_ERR, "%s:%d Failed to sscanf '%s' from file: %s , errno : %m", TLIBC_SRC_FILE, __LINE__, line,
               file);
        return -1;
    }
    *pDone = done;
    *pTotal = total;
    return 0;
}

// Returns 0 with the percentage, or -1 with *pPercent at 0. The call sleeps between checks and can
// block for as long as resize2fs runs without a readable progress file, so it does not suit a
// caller that must not wait.
int TERVFSExpandProgressGet(const char *szDevPath, float *pPercent)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != pPercent)) return -1;
    *pPercent = 0;
    char suffix[PATH_MAX];
    if (TERVFSProgressSuffixGet(szDevPath, suffix, sizeof(suffix)) != 0) return -1;
    char file[PATH_MAX + 32];
    snprintf(file, sizeof(file), TLIBC_TMP_RESIZE_PROGRESS_FORMAT, suffix);

    // Five checks a second apart; while the tool runs but has not written
    // its file yet, the count starts again.
    for (int checks = 0;;) {
        if (TLIBCProcPsMatch("resize2fs") == 1) {
            // Room for seven characters and the terminator: "100.00" with its newline just fits,
            // and a longer line is cut.
            char text[8] = "";
            FILE *fp = tlibc::FopenPlatformFile(file);
            bool read = fp != nullptr && fgets(text, sizeof(text), fp) != nullptr;
            if (fp != nullptr) fclose(fp);
            if (!read) {
                checks = 0;
                sleep(1);
                continue;
            }
            double percent = atof(text);
            // Zero is a valid start value; a negative one is logged and counts as a failed check.
            if (percent >= 0) {
                *pPercent = static_cast<float>(percent);
                return 0;
            }
            syslog(LOG_ERR, "%s:%d percent is illegal after fget and atof, progress file %s, percent=%f, errno=%m",
                   TLIBC_SRC_FILE, __LINE__, file, percent);
        }
        // Reached when the tool is not running or its value was refused. The fifth check leaves
        // without sleeping, so a tool that never shows up costs about four seconds.
        if (++checks >= 5) break;
        sleep(1);
    }
    *pPercent = 0;
    return -1;
}
