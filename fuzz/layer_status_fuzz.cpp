// The virtual-space layer status file "/tmp/vspace_layer.status", and one
// of its entries on its own.
#include "fuzz_support.h"
#include "terv_space.h"
#include "terv_vspace.h"
#include "tlibc_szhash.h"

namespace {

// Takes both results of a layer read; they start as null and are released after each call,
// whatever it returned.
void Release(TLIB_SZHASH *table, VSPACE_LAYER_ENTRY *list)
{
    TLIBCSzHashFree(table);
    TERVVSpaceLayerEntryListFree(list);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    txmfuzz::Put(VSPACE_LAYER_STATUS_FILE, data, size);

    TLIB_SZHASH *table = nullptr;
    VSPACE_LAYER_ENTRY *list = nullptr;
    // First lookup form: by uuid, without a space.
    TERVVSpaceLayerGet(VSPACE_LAYER_STATUS_FILE, "uuid-md2", nullptr, &table, &list);
    Release(table, list);

    // Second form: by space. The two paths are the keys to match, and the same space then serves
    // the check and the layer count.
    SPACE_INFO *space = TERVSpaceInfoAlloc();
    if (space == nullptr) abort();
    snprintf(space->szPath, sizeof space->szPath, "/dev/md2");
    snprintf(space->szReferencePath, sizeof space->szReferencePath, "/volume1");
    // Cleared because Release has just freed what they pointed to.
    table = nullptr;
    list = nullptr;
    TERVVSpaceLayerGet(VSPACE_LAYER_STATUS_FILE, nullptr, space, &table, &list);
    Release(table, list);
    TERVVSpaceInfoCheck(space);
    int mask = 0;
    TERVVSpaceLayerNumGet(space, &mask);
    TERVSpaceInfoListFree(space);

    // One buffer takes all three path lookups; their results are not compared.
    char path[VSPACE_DEV_LEN];
    TERVVSpaceLayerPathGet(VSPACE_LAYER_HA, "/volume1", nullptr, path, sizeof path);
    TERVVSpaceLayerPathGet(VSPACE_LAYER_SNAPSHOT_ORG, nullptr, "/dev/md2", path, sizeof path);
    TERVVSpaceLayerSpacePathGet("/dev/drbd3", path, sizeof path);

    // The fuzzer's bytes have no terminator; the string adds one, and c_str() reads as ending at
    // the first NUL in the input.
    std::string entry(reinterpret_cast<const char *>(data), size);
    table = nullptr;
    list = nullptr;
    TERVVSpaceLayerEntryParse(entry.c_str(), &table, &list);
    Release(table, list);
    return 0;
}
