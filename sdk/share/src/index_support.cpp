// Which indexing and media services the model supports, read once.
#include <strings.h>

#include "index_internal.h"
#include "terv_index.h"
#include "tlibc_file_key_value.h"

namespace {

// -1 until read, then 0, or 1 for "yes" in any case.
struct Capability {
    const char *key;
    int cached = -1;

    int Get()
    {
        if (cached < 0) {
            // Starts empty, so a read that leaves the buffer untouched compares unequal to "yes"
            // and is cached as 0. Either answer then stays for the life of the process, whatever
            // the file says later.
            char value[16] = "";
            TLIBCFileGetKeyValue(TLIBC_INFO_DEFAULTS_FILE, key, value, sizeof value, 0);
            cached = strcasecmp(value, "yes") == 0 ? 1 : 0;
        }
        return cached;
    }
};

Capability gFileIndex{"supportfileindex"};
Capability gPhotoPersonal{"supportphotopersonal"};
Capability gCinerium{"supportcinerium"};
Capability gMediaService{"supportmediaservice"};
Capability gPhoto{"supportphoto"};
// The combined answer of the media keys, with the same -1 until it is first worked out.
int gMediaSupported = -1;

}  // namespace

namespace terv_share {

int IndexSupportFileIndex()
{
    return gFileIndex.Get();
}

int IndexSupportPhotoPersonal()
{
    return gPhotoPersonal.Get();
}

int IndexSupportCinerium()
{
    return gCinerium.Get();
}

int IndexSupportMediaService()
{
    return gMediaService.Get();
}

int IndexSupportPhoto()
{
    return gPhoto.Get();
}

void IndexSupportLoad()
{
    // The results are dropped: the calls only fill the caches, so that later queries need no file
    // read.
    IndexSupportPhoto();
    IndexSupportMediaService();
    IndexSupportCinerium();
    IndexSupportPhotoPersonal();
    IndexSupportFileIndex();
}

}  // namespace terv_share

int TERVIndexIsMediaSupported()
{
    using namespace terv_share;
    if (gMediaSupported < 0) {
        // Stops at the first key that is 1, so later ones may stay unread. The file-index key does
        // not count here.
        gMediaSupported = IndexSupportPhoto() || IndexSupportMediaService() || IndexSupportCinerium() ||
                                  IndexSupportPhotoPersonal()
                              ? 1
                              : 0;
    }
    return gMediaSupported;
}
