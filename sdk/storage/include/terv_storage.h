// Storage pools, RAID and volumes.
#pragma once

#include "terv_fs_info.h"
#include "terv_ha.h"
#include "terv_lvm.h"
#include "terv_raid_ops.h"
#include "terv_partition.h"
#include "terv_pool_meta.h"
#include "terv_space.h"
#include "terv_space_block.h"
#include "terv_space_lock.h"
#include "terv_space_meta.h"
#include "terv_space_path.h"
#include "terv_space_plan.h"
#include "terv_volume_path.h"
