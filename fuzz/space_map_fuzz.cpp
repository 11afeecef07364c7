// The space map file "/tmp/space/space_mapping.xml".
#include "fuzz_support.h"
#include "terv_space.h"
#include "terv_space_map.h"

// Creates the map file's directory once, then writes each input there, parses it into a list and
// frees that list, whatever the parser returned.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    txmfuzz::MakeDirs("/tmp/space");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    txmfuzz::Put(SPACE_MAP_FILE, data, size);
    SPACE_INFO *head = nullptr;
    TERVSpaceMapFileParse(SPACE_MAP_FILE, &head);
    TERVSpaceInfoListFree(head);
    return 0;
}
