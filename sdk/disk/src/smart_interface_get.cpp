// Which of the SMART transports a disk takes.
#include "terv_smart.h"

TERV_SMART_COMMAND_INTERFACE TERVSmartCommandInterfaceGet(const char *szDevPath)
{
    switch (TERVDiskSCSIProtocolGet(szDevPath)) {
    case 1:
        return sat_command_interface;
    case 2:
        return sas_command_interface;
    default:
        return TERVDiskIsMvSocDriver(szDevPath) == 1 ? marvell_command_interface : ata_command_interface;
    }
}
