// USB and eSATA devices as the hot-plug handling announces them in its /tmp
// tables, their details from the kernel's USB device list, vendor and
// product names, card readers, backup disks and disk numbers by GUID.
#pragma once

#include "terv_disk_port.h"
#include "tlibc_tmp_names.h"

struct EXT_VOL_INFO;

#define TERV_USB_TAB TLIBC_TMP_USB_TAB
#define TERV_SATA_TAB TLIBC_TMP_SATA_TAB
#define TERV_USB_GUID_TAB TLIBC_TMP_USB_GUID_TAB
#define TERV_ESATA_GUID_TAB TLIBC_TMP_ESATA_GUID_TAB
#define TERV_USB_NO_GUID_MAP "/usr/terv/etc/usbno_guid.map"
#define TERV_ESATA_NO_GUID_MAP "/usr/terv/etc/esatano_guid.map"
#define TERV_USB_ID_MAP "/usr/terv/etc.defaults/usb.map"
#define TERV_USB_PROC_DEVICES "/proc/bus/usb/devices"
#define TERV_CARD_READER_FILE TLIBC_TMP_CARD_READER

// Device kinds: the selection mask of TERVUSBDevEnum and USB_DEV_INFO.kind.
enum : int {
    TERV_USB_KIND_OTHER = 1,
    TERV_USB_KIND_DISK = 2,      // "sd" and "usb" names
    TERV_USB_KIND_PRINTER = 4,   // "lp" names
    TERV_USB_KIND_NET_PRINTER = 8,  // "ip" names
    TERV_USB_KIND_ESATA = 16,    // "sd" names of the eSATA table (mask only)
};

struct USB_DEV_INFO {
    int kind;
    int bus;
    int level;
    int devNum;
    int speed;
    int devClass;
    int subClass;
    int port;
    int vendorId;
    int productId;
    int ifCount;
    char driver[128];
    char manufacturer[128];  // the usb.map's vendor name where it has one
    char product[128];       // the usb.map's product name where it has one
    char serial[128];
    char id[128];            // "vvvv:pppp:serial"; empty unless all three are known
};

// The device names of the mask. With a null array and size 0 only counts;
// *pcbNeed gets the block size the names need. Otherwise the block gets the
// pointer array at its start and the names packed down from its end.
// Returns the count, or -1 (0x0100 when the block is too small, 0x0A00 for
// a failed read, 0x0D00).
int TERVUSBDevEnum(int mask, char **rgszNames, int cbBlock, int *pcbNeed);

// 1 when the eSATA table lists a device, else 0.
int TERVSataDevEnum();

// Bus and device number of a device of the USB table. 0 or -1.
int TERVUSBIGetNumByName(const char *szName, int *pBus, int *pDevNum);

// The record of the device at bus and device number from the kernel's USB
// device list. 0 or -1.
int TERVUSBDevInfoParse(const char *szName, USB_DEV_INFO *pInfo, int bus, int devNum);

// TERVUSBDevInfoParse for a device of the USB table. 0 or -1.
int TERVUSBDevGetInfo(const char *szName, USB_DEV_INFO *pInfo);

// Vendor and product names from the usb.map; buffers change only for what
// the map has. 0 when the vendor is found or is the root hubs' 0x1D6B.
int TERVUSBDevLookup(long vendorId, char *szManufacturer, int cbManufacturer, long productId, char *szProduct,
                     int cbProduct);

// 1 for a card reader, else 0.
int TERVUSBIsCardReader(const char *szDisk);

// 0 when the disk is prepared as a backup disk, with its file-system id in
// *pFsId; else -1. The buffer takes 512 bytes.
int TERVUSBBkpIsDevBkpDisk(const char *szDisk, void *pBuf, int *pFsId);

// The number an external disk keeps across reconnections (port type 2
// eSATA, 4 USB), by device name or by GUID. 0 or -1 (*pNum -1).
int TERVDiskDevGetPostfixNumber(const char *szName, int *pNum, DISK_PORT_TYPE type);
int TERVDiskGuidGetPostfixNumber(const char *szGuid, int *pNum, DISK_PORT_TYPE type);

// The mounted volume of an eSATA disk. 0 or -1.
int TERVSataGetVolInfo(const char *szDisk, EXT_VOL_INFO *pInfo);
