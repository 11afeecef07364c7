// Reloading every file service.
#include "terv_file_services.h"
#include "terv_net_service.h"

namespace {

// AFP 0x1, Samba 0x4, FTP 0x10, NFS 0x8000, SFTP 0x4000000.
constexpr uint32_t kFileServices = 0x4008015;

}  // namespace

int TERVServiceFileServicesReload()
{
    return TLIBNetService(kFileServices, TLIB_NET_SERVICE_RELOAD, nullptr);
}
