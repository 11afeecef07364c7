// Shares, users and groups.
#pragma once

#include "terv_ea.h"
#include "terv_ea_stream.h"
#include "terv_group.h"
#include "terv_share_db.h"
#include "terv_share_map.h"
#include "terv_share_record.h"
#include "terv_user.h"
