// Destination shares of the front-panel copy buttons and the wake-up of the
// copy daemon.
#pragma once

#include "terv_share_record.h"
#include "tlibc_tmp_names.h"

enum : int {
    USBCOPY_TYPE_USB = 1,  // "usbcopyfolder"
    USBCOPY_TYPE_SD = 2,   // "sdcopyfolder"
};

#define SZK_USBCOPY_FOLDER_DEFAULT "public"
#define SZK_EMPTY_FOLDER_DEFAULT ""
#define USBCOPY_APPLYING_FILE TLIBC_TMP_USB_APPLYING
#define USBCOPY_DAEMON_PID_FILE "/var/run/zizad.pid"

// Stores the share's name (null: empty) as the destination and wakes the
// copy daemon. 0 or -1.
int USBCopySetDestFolder(int type, const TERV_SHARE *pShare);
// The destination into the buffer; an unset one, or one naming a share that
// is gone, is reset to the default first. 0 or -1.
int USBCopyGetDestFolder(int type, char *szBuf, int cbBuf);
// After a share was deleted: 1 when the destination named it and was reset,
// 0 when it named another, -1.
int USBCopyResetShareFolder(int type, const char *szDeleted, const char *szCurrent);
// Destination := "public" when that share exists, else empty. 0 or -1.
int USBCopySetUsbCopyFolderToDefault(int type);
// 1 with the stored name of "public" in the buffer, 0 without such a share, -1.
int CheckUsbDefaultFolderExist(int type, char *szBuf, int cbBuf);
// TLIBCFileGetKeyValue of the type's destination key; -1 for another type.
int USBCopyDestFolderRead(int type, char *szBuf, int cbBuf);
// Sends 10 or 12 to the copy daemon. 0 when sent, else -1.
int USBCopyNotify(int sig);
