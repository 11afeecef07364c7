// The task files of the ATA-style command numbers, shared by the ATA, SAT
// and Marvell interfaces.
#pragma once

namespace terv_disk {

struct AtaCommand {
    unsigned char command;
    unsigned char sectorNumber;  // LBA low
    unsigned char feature;
    unsigned char sectorCount;
    bool dataIn;                 // 512 bytes come back
};

inline constexpr unsigned char kAtaSmart = 0xB0;

// False for PROBE (no task file) and numbers outside the table. IDLE's
// sector count is the caller's byte.
bool AtaCommandGet(int cmd, AtaCommand *out);

}  // namespace terv_disk
