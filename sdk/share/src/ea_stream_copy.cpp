// Copying every attribute of one stream file into another.
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "ea_stream_owner.h"
#include "terv_ea_stream.h"
#include "tlibc_check.h"
#include "tlibc_raii.h"

namespace {

using Stream = terv_share::EAStream;

// Copies one attribute's value; false when it could not be copied.
bool CopyAttribute(TERV_EA_STREAM *src, TERV_EA_STREAM *dst, const TERV_EA_ENTRY &entry,
                   tlibc::HeapPtr<unsigned char> &buf, size_t &bufSize)
{
    // The buffer only grows and is reused for the next attribute. TERVEASWrite takes an int
    // length, hence the INT_MAX limit.
    if (entry.length > bufSize) {
        auto *bigger = entry.length <= INT_MAX ? static_cast<unsigned char *>(realloc(buf.get(), entry.length)) : nullptr;
        if (bigger == nullptr) {
            TLIBC_ERR_SET(TLIBC_ERR_BUFFER_TOO_SMALL);
            return false;
        }
        // realloc has already disposed of the old block, so it is released first; reset alone
        // would free it again.
        buf.release();
        buf.reset(bigger);
        bufSize = entry.length;
    }
    if (pread(src->fd, buf.get(), entry.length, entry.offset) != static_cast<ssize_t>(entry.length)) {
        TLIBC_ERR_SET(TLIBC_ERR_READ_FAILED);
        return false;
    }
    // Without flags an attribute already in the target is not replaced: it counts as failed, or as
    // copied when the source value is empty.
    if (TERVEASWrite(dst, entry.name, buf.get(), static_cast<int>(entry.length), 0, 0) < 0) {
        TLIBC_ERR_SET(TLIBC_ERR_WRITE_FAILED);
        return false;
    }
    return true;
}

}  // namespace

// One failed attribute does not stop the others. The result is 0 when all were copied, -1 when a
// stream did not open, and -1 - n for n failures, so two give -3.
int TERVEASWriteToFd(int srcFd, int dstFd)
{
    if (srcFd < 0 || dstFd < 0) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    Stream src(TERVEASOpen(srcFd, TERV_EAS_LOCK_SHARED));
    if (!src) return -1;
    Stream dst(TERVEASOpen(dstFd, TERV_EAS_LOCK_EXCLUSIVE));
    if (!dst) return -1;

    size_t bufSize = 1024;
    tlibc::HeapPtr<unsigned char> buf(static_cast<unsigned char *>(malloc(bufSize)));
    // With size 0 the first non-empty value tries the allocation again.
    if (!buf) bufSize = 0;
    int failed = 0;
    for (int i = 0; i < src->attr_count; ++i) {
        if (!CopyAttribute(src.get(), dst.get(), src->attrs[i], buf, bufSize)) ++failed;
    }
    dst.reset();
    src.reset();
    return failed == 0 ? 0 : -1 - failed;
}
