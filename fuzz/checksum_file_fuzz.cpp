// The checksum file "checksum.terv" of an image directory: verified against
// a directory of a few images, and its lines replaced as an install with
// the same build does.
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "fuzz_support.h"
#include "updt_boot_patch.h"
#include "updt_cksum.h"

namespace {

constexpr const char *kDir = "/tmp/fuzz/images";
const std::string kList = std::string(kDir) + "/" + UPDT_CKSUM_LIST;
constexpr const char *kTarget = "/tmp/fuzz/partition.terv";

std::string Pattern(size_t size, char seed)
{
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>(seed + i * 7);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The checksum tool the verification runs ("cksum -o 3").
    {
        std::ifstream in(TXM_FUZZ_CKSUM, std::ios::binary);
        std::ofstream out("/usr/bin/cksum", std::ios::binary | std::ios::trunc);
        out << in.rdbuf();
    }
    chmod("/usr/bin/cksum", 0755);
    // One file of each kind the list can name.
    txmfuzz::MakeDirs(kDir);
    const std::string dir = kDir;
    txmfuzz::Put(dir + "/zImage", Pattern(4096, 'k'));
    txmfuzz::Put(dir + "/rd.gz", Pattern(1000, 'r'));
    txmfuzz::Put(dir + "/grub_cksum.terv", "abc");
    txmfuzz::Put(dir + "/empty", "");
    mkfifo((dir + "/fifo").c_str(), 0644);
    symlink("zImage", (dir + "/link").c_str());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    txmfuzz::Put(kList, data, size);
    // With and without the tag line required, by turns.
    TERVCksumDirVerify(kDir, static_cast<int>(size % 2));
    txmfuzz::Put(kTarget, data, size);
    UPDTReplaceLine(kList.c_str(), kTarget, "zImage");
    return 0;
}
