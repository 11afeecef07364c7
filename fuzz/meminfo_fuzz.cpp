// The memory figures of "/proc/meminfo": the input is bound over the file.
#include <sys/mount.h>

#include "fuzz_support.h"
#include "terv_mem_info.h"

namespace {

constexpr const char *kCopy = "/run/fuzz/meminfo";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    txmfuzz::MakeDirs("/run/fuzz");
    txmfuzz::Put(kCopy, "");
    if (mount(kCopy, "/proc/meminfo", nullptr, MS_BIND, nullptr) != 0) {
        perror("bind over /proc/meminfo");
        abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    txmfuzz::Put(kCopy, data, size);
    TERV_MEM_INFO info{};
    TERVSystemMemInfoGet(&info);
    return 0;
}
