// The enclosure snapshot "/tmp/.encSnapShot" that another process writes,
// and the disk lookups that read it.
#include "fuzz_support.h"
#include "terv_disk_port.h"
#include "terv_enclosure.h"

// Writes each input to the snapshot file, reads it back as a linked list and runs the
// per-enclosure lookups on its nodes. A list that was read must pass the flat-list check and free
// without error, or the run aborts. The last lookup runs even when the list could not be read.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    txmfuzz::Put(TERV_ENC_SNAPSHOT_FILE, data, size);
    ENCLOSURE_LIST *flat = nullptr;
    if (TERVEnclosureListSnapshotGet(&flat) == 0) {
        if (TERVEnclosureFlatListCheck(flat) != 1) abort();
        for (const ENCLOSURE_LIST *node = flat; node != nullptr; node = node->next) {
            const ENCLOSURE_INFO *info = node->info;
            // A node may come without an enclosure.
            if (info == nullptr) continue;
            int id = 0;
            TERVEnclosureSnapshotIdGet(info, &id);
            char handler[64];
            TERVEnclosureHandlerSelect(info, handler, sizeof handler);
            // The id array may be null whatever the count says.
            for (int i = 0; info->diskIds != nullptr && i < info->diskCount; ++i) {
                int idx = 0;
                DISK_PORT_TYPE type = 0;
                TERVEnclosureDiskNumberGet(info, info->diskIds[i], &idx, &type);
            }
        }
        ENCLOSURE_INFO *found = nullptr;
        TERVEnclosureListFindByDiskId(flat, &found, 5);
        if (TERVEnclosureSnapshotListFree(flat) != 0) abort();
    }
    int idx = 0, encId = 0;
    DISK_PORT_TYPE type = 0;
    TERVDiskSASPathParseBySnapshot("sas5", &idx, &encId, &type);
    return 0;
}
