// A share record as the share database stores it. The database hands out a
// value only with its length, and the reader first checks that the length
// the record gives (offset 44) is that one: the harness writes it there.
#include <vector>

#include "fuzz_support.h"
#include "terv_share_record.h"
#include "tlibc_byte_order.h"

namespace {

// Every string ends inside the record.
void Use(const TERV_SHARE *share)
{
    for (const char *text : {share->szName, share->szComment, share->szPath, share->szInvalidUsers,
                             share->szWriteList, share->szReadList}) {
        if (strlen(text) >= static_cast<size_t>(share->cbAlloc)) abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < static_cast<size_t>(SHARE_PACKED_HEADER)) return 0;
    std::vector<uint8_t> stored(data, data + size);
    tlibc::PutLe32(stored.data() + 44, static_cast<uint32_t>(size));
    TERV_SHARE *share = nullptr;
    if (TERVShareDBUnPack(stored.data(), &share) == 0) {
        Use(share);
        // Again into the record it gave, which then grows or is reused.
        if (TERVShareDBUnPack(stored.data(), &share) != 0) abort();
        Use(share);
        if (void *packed = TERVShareDBPack(share)) {
            TERV_SHARE *again = nullptr;
            if (TERVShareDBUnPack(packed, &again) != 0) abort();
            Use(again);
            TERVShareFree(again);
            free(packed);
        }
    }
    TERVShareFree(share);
    return 0;
}
