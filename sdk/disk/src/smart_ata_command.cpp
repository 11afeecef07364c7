// The task files of the ATA-style command numbers.
#include "smart_ata_command.h"

#include "terv_smart.h"

namespace terv_disk {

bool AtaCommandGet(int cmd, AtaCommand *out)
{
    static constexpr AtaCommand kTable[] = {
        {kAtaSmart, 1, 0xD8, 0, false},  // SMART_CMD_ENABLE
        {kAtaSmart, 0, 0xD0, 1, true},  // SMART_CMD_READ_VALUES
        {kAtaSmart, 1, 0xD1, 1, true},  // SMART_CMD_READ_THRESHOLDS
        {kAtaSmart, 6, 0xD5, 1, true},  // SMART_CMD_READ_LOG
        {0xE5, 0, 0, 0, false},  // SMART_CMD_CHECK_POWER_MODE
        {0xE3, 0, 0, 0, false},  // SMART_CMD_IDLE
        {0xE0, 0, 0, 0, false},  // SMART_CMD_STANDBY
        {0xEC, 0, 0, 1, true},  // SMART_CMD_IDENTIFY
        {0xA1, 0, 0, 1, true},  // SMART_CMD_PIDENTIFY
    };
    if (cmd < 0 || cmd >= static_cast<int>(sizeof(kTable) / sizeof(kTable[0]))) return false;
    *out = kTable[cmd];
    return true;
}

}  // namespace terv_disk
