// The web server's virtual-host files: the input holds the plain file and,
// after a NUL byte, the TLS file.
#include "fuzz_support.h"
#include "terv_vhost.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    txmfuzz::MakeDirs("/usr/terv/etc");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string parts[2];
    txmfuzz::CutAtNuls(data, size, parts);
    txmfuzz::Put(TERV_VHOST_FILE, parts[0]);
    txmfuzz::Put(TERV_VHOST_SSL_FILE, parts[1]);
    TERV_VHOST_INFO *list = nullptr;
    if (TERVVHostInfoGet(&list) > 0) {
        for (const TERV_VHOST_INFO *host = list; host != nullptr; host = host->next) {
            if (strlen(host->server_name) + strlen(host->document_root) > size) abort();
        }
    }
    TERVVHostInfoListFree(list);
    int ports[16];
    TERVVHostPortGet(TERV_VHOST_FILE, ports, 16);
    return 0;
}
