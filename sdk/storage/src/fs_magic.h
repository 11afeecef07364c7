// The statfs magic numbers of the file-system name table.
#pragma once

namespace terv_storage {

// Id of the table for a statfs magic number (ext2, ext3 and ext4 share one,
// and give 2), or -1.
int FSIdFromMagic(unsigned long magic);

}  // namespace terv_storage
