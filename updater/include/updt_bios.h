// The BIOS step of a full update, run in the update directory.
//
// On the maker's own board the new image and its EFI flasher are staged in
// "BIOS_Update" on the boot partition and a flag in the extended CMOS makes
// the next boot flash them. On other boards the BIOS vendor's flasher, which
// the update carries with its kernel modules, flashes the image at once when
// it is newer than the machine's BIOS.
#pragma once

// 1 the BIOS was flashed or staged, 0 nothing to do, -1 failure.
int UPDTBiosUpdate();

// 1 when "/sys/class/dmi/id/product_name" names the maker's board, else 0.
int UPDTIsProductModel();

// Stages the image and the EFI flasher and sets the CMOS flag: 1, or -1.
int UPDTBiosToolInstall();
