// The super block of a disk: the input is what the disk holds from byte
// 20480 on.
#include <vector>

#include "fuzz_support.h"
#include "terv_space_block.h"

namespace {

constexpr const char *kDisk = "/dev/sdb";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // sdb sits in an internal bay.
    txmfuzz::Put("/etc.defaults/tervinfo.conf", "supportsas=\"no\"\nusbportcfg=\"0x100000\"\ninternalportcfg=\"0xff\"\n");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> disk(TERV_BLOCK_OFFSET, 0);
    disk.insert(disk.end(), data, data + size);
    txmfuzz::Put(kDisk, disk.data(), disk.size());
    TERV_BLOCK *block = TERVSpaceBlockAlloc();
    if (block == nullptr) abort();
    // Through a partition, as the arrays' members name it.
    TERVSpaceDiskBlockGet("/dev/sdb5", block);
    TERVSpaceBlockFree(block);
    return 0;
}
