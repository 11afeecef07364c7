// Small writers of the updater's own log file: emptied, or a line appended and synced.
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "tlibc_err.h"

void TLIBCErrLogClear(const char *path)
{
    if (path == nullptr) return;
    FILE *fp = fopen(path, "w");
    if (fp == nullptr) return;
    fflush(fp);
    fsync(fileno(fp));
    fclose(fp);
}

int TLIBCErrLogSet(const char *path, const char *text)
{
    if (path == nullptr || text == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    FILE *fp = fopen(path, "a+");
    if (fp == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return -1;
    }
    // Verbatim: the text is never used as a format.
    size_t len = strlen(text);
    // The stream buffers the text, so a full disk shows only at the flush:
    // a line that never reached the file is a failed write, not success.
    if (fwrite(text, 1, len, fp) != len || fputc('\n', fp) == EOF || fflush(fp) != 0) {
        TLIBC_ERR_SET(TLIBC_ERR_WRITE_FAILED);
        fclose(fp);
        return -1;
    }
    fsync(fileno(fp));
    fclose(fp);
    return 0;
}
