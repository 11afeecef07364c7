// Disks, enclosures and expansion units.
#pragma once

#include "terv_disk_sys_path.h"
#include "terv_enclosure.h"
#include "terv_smart.h"
