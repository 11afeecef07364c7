// Stage 'C' of a full update: the new system goes into the volume for the
// next boot to install, and a copy of the update's boot files goes onto the
// installed system partition for system migration.
#pragma once

#include "updt_version.h"

// Moves "hda1.tgz" of gUpdateDir to "TervUpgrade.tar.gz" in gVolumePath, or
// decompresses it to "TervUpgrade.tar" there (with blDecompress, or when the
// volume has room for the three extract sizes of pPatch plus 10240 KB),
// showing 'C' 0 to 70 while it grows; then moves "packages" and
// "indexdb.tgz" beside it and makes the system-migration copy. 0, or -1 when
// the archive could not be placed: the volume then holds none of it.
int UPDTCopyStage(const UPDT_PATCH_VERSION_INFO *pPatch, int blDecompress);
