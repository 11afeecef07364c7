// The VERSION file of an update and of a system, and what the analysis and
// the archive stage make of the sizes it gives.
#include <sys/mount.h>

#include "fuzz_support.h"
#include "updt_analysis.h"
#include "updt_settings.h"
#include "updt_system_archive.h"
#include "updt_version.h"

namespace {

constexpr const char *kUpdate = "/tmp/fuzz/upd@te";
constexpr const char *kRoot = "/tmp/fuzz/root";
constexpr const char *kVolume = "/volume2";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    txmfuzz::MakeDirs(kUpdate);
    txmfuzz::MakeDirs(std::string(kRoot) + "/etc.defaults");
    // The running system, as the updater's tests have it.
    txmfuzz::Put("/etc.defaults/tervinfo.conf", "unique=\"tervalon_x86_tx1215+\"\n");
    txmfuzz::Put("/etc.defaults/VERSION",
                 "majorversion=\"4\"\nminorversion=\"2\"\nbuildphase=\"0\"\nbuildnumber=\"3800\"\n");
    txmfuzz::Put(std::string(kRoot) + "/etc.defaults/tervinfo.conf", "unique=\"tervalon_x86_tx1215+\"\n");
    snprintf(gUpdateDir, sizeof gUpdateDir, "%s", kUpdate);
    // A volume far smaller than the 10240 KB the archive stage keeps spare:
    // the stage moves the archive, and never waits for a decompression.
    txmfuzz::MakeDirs(kVolume);
    if (mount("txm-fuzz-volume", kVolume, "tmpfs", 0, "size=64k") != 0) {
        perror(kVolume);
        abort();
    }
    snprintf(gVolumePath, sizeof gVolumePath, "%s", kVolume);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    txmfuzz::Put(std::string(kUpdate) + "/VERSION", data, size);
    txmfuzz::Put(std::string(kRoot) + "/etc.defaults/VERSION", data, size);

    UPDT_PATCH_VERSION_INFO patch{};
    int err = 0;
    const bool update = UPDTGetPatchVersion(kUpdate, &patch, &err) == 0;
    UPDT_VERSION_INFO sys{};
    if (UPDTGetSysVersion(kRoot, &sys, &err) == 0) {
        UPDTCompareVersion(&sys, &patch, 0, 0, &err);
        UPDTCompareVersion(&sys, &patch, 1, 1, &err);
    }
    // The stages that use the sizes run commands, which costs: only for an
    // update the reader accepts.
    if (update) {
        CheckPackageSize(0, &patch);
        // A move takes the archive away.
        txmfuzz::Put(std::string(kUpdate) + "/hda1.tgz", "not an archive\n");
        UPDTCopyStage(&patch, 0);
    }
    return 0;
}
