// The names of the updater's result codes.
#include "updt_result.h"

// Turns a result code into its name by position, so an entry's place in the list is its code and a
// new name must go in at exactly that index. The declared size ties the list to UPDT_RESULT_COUNT:
// one entry too many does not compile, but one too few does, and leaves a null pointer at the end.
// Names repeat, so a name cannot be turned back into a code: 13, 26 and 33 all give "error_patch".
// The index must lie from 0 to UPDT_RESULT_COUNT - 1; a negated result, as the progress line
// carries it, has to be made positive first.
const char *const gUpdateResultNames[UPDT_RESULT_COUNT] = {
    "upgrade_success",                       // 0
    "error_dirop",                           // 1
    "error_dirop",                           // 2
    "error_dirop",                           // 3
    "error_bootmediaop",                     // 4
    "error_bootmediaop",                     // 5
    "error_read_ver",                        // 6
    "error_read_patch_ver",                  // 7
    "error_read_mod",                        // 8
    "error_read_patch_mod",                  // 9
    "error_version",                         // 10
    "error_model",                           // 11
    "error_company",                         // 12
    "error_patch",                           // 13
    "error_update_unknown",                  // 14
    "error_bkp_bootmedia",                   // 15
    "error_bootmedia_space",                 // 16
    "error_update_unknown",                  // 17
    "error_bootmediaop",                     // 18
    "error_bootmediaop",                     // 19
    "error_update_unknown",                  // 20
    "error_update_unknown",                  // 21
    "error_update_unknown",                  // 22
    "error_memory",                          // 23
    "error_reboot",                          // 24
    "error_ha_remote",                       // 25
    "error_patch",                           // 26
    "error_update_unknown",                  // 27
    "error_update_unknown",                  // 28
    "error_update_unknown",                  // 29
    "error_update_unknown",                  // 30
    "error_update_unknown",                  // 31
    "error_mkfs",                            // 32
    "error_patch",                           // 33
    "error_mkfs",                            // 34
    "error_mkfs",                            // 35
    "error_update_unknown",                  // 36
    "error_update_unknown",                  // 37
    "error_update_unknown",                  // 38
    "error_update_unknown",                  // 39
    "error_update_unknown",                  // 40
    "error_apply_lock",                      // 41
    "error_update_unknown",                  // 42
    "error_update_unknown",                  // 43
    "error_update_unknown",                  // 44
    "error_update_unknown",                  // 45
    "error_download",                        // 46
    "error_update_unknown",                  // 47
    "error_upgrade_local_volume_abnormal",   // 48
    "error_ha_is_not_healthy",               // 49
    "error_update_unknown",                  // 50
};
