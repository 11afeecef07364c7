// The update driver.
#pragma once

#include "updt_bios.h"
#include "updt_boot_lock.h"
#include "updt_cksum.h"
#include "updt_execute.h"
#include "updt_main.h"
#include "updt_modes.h"
#include "updt_mount.h"
#include "updt_report.h"
#include "updt_result.h"
#include "updt_settings.h"
#include "updt_shell_quote.h"
#include "updt_shell_status.h"
#include "updt_system_archive.h"
#include "updt_system_patch.h"
#include "updt_version.h"
