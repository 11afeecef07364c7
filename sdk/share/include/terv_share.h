// Shares, users and groups.
#pragma once

#include "terv_user.h"
