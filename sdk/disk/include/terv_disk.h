// Disks, enclosures and expansion units.
#pragma once

#include "terv_disk_info.h"
#include "terv_disk_path.h"
#include "terv_disk_sys_path.h"
#include "terv_ebox.h"
#include "terv_enclosure.h"
#include "terv_smart.h"
