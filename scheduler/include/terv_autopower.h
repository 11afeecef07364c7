// Automatic power-on and power-off: the entries of the power schedule file
// "/etc/power_sched.conf", and the hand-over of the power-on entries to the
// hardware (the hardware-control device's driver and the power
// micro-controller, over "/dev/ttyS1" where the model has it).
#pragma once

#include <cstdint>
#include <cstdio>

#define TERV_AUTOPOWER_CONF_FILE "/etc/power_sched.conf"
#define TERV_AUTOPOWER_SECTION_ON "Power On schedule"
#define TERV_AUTOPOWER_SECTION_OFF "Power Off schedule"

enum { TERV_AUTOPOWER_MAX_ENTRIES = 100 };

// One power-on or power-off time.
typedef struct {
    int8_t enabled;   // 1 active, 0 stored but inactive
    int8_t weekdays;  // bit d: weekday d (0 Sunday .. 6)
    int8_t hour;      // 0..23
    int8_t minute;    // 0..59
} TERV_AUTOPOWER_SCHED;

// ---- the power schedule file ----

// Up to max entries of the power-on (off 0) or power-off section, in file
// order: their number; 0 when the file does not exist; -1 when it cannot be
// opened (0x0900) or read (0x0A00), or lacks the section (0x2200).
int TERVAutoPowerConfGet(int off, int max, TERV_AUTOPOWER_SCHED *pEntries);
// Replaces one section by the entries, keeping up to 100 entries of the
// other (none when the file or that section is missing; a file that cannot
// be read fails the call). The file is replaced whole or not at all. The
// number of entries written in both sections, or -1.
int TERVAutoPowerConfSet(int off, int count, const TERV_AUTOPOWER_SCHED *pEntries);
// Field 0 enabled, 1 weekdays, 2 hour, 3 minute of a packed line value, as
// a signed 8-bit value; 0 for another index.
int8_t TERVAutoPowerSchedUnpack(int32_t value, int index);
// Stores the field (as a signed 8-bit value, masked to the bits the line
// keeps: 1, 7, 5, 6) into *pValue and returns the new value.
int32_t TERVAutoPowerSchedPackField(int32_t *pValue, int index, int field);
// Writes the section's header and one packed line per entry.
void TERVAutoPowerConfSectionWrite(FILE *fp, int off, int count, const TERV_AUTOPOWER_SCHED *pEntries);

// ---- the hardware ----

#define TERV_BIOS_EUP_STATUS_GET 0xC0044BDAUL
#define TERV_BIOS_SUPERIO_READ 0xC0034BD8UL
#define TERV_BIOS_SUPERIO_WRITE 0xC0034BD9UL
#define TERV_BIOS_AUTOPOWER_SET 0xC1344B13UL
#define TERV_BIOS_HW_COMMAND 0xC0884B01UL

typedef struct {
    uint8_t ldn;    // logical device number
    uint8_t index;  // register
    uint8_t value;
} TERV_SUPERIO_REG;
static_assert(sizeof(TERV_SUPERIO_REG) == 3);

// The power-on schedule as the driver takes it.
typedef struct {
    int32_t count;    // records used
    int32_t enabled;  // 1: scheduled power-on is active
    struct {
        uint8_t minute;
        uint8_t hour;
        uint8_t weekdays;
    } sched[TERV_AUTOPOWER_MAX_ENTRIES];
} TERV_AUTOPOWER_HW_SCHED;
static_assert(sizeof(TERV_AUTOPOWER_HW_SCHED) == 308);

// A micro-controller command through the device.
typedef struct {
    int32_t command;
    int32_t length;
    char data[128];  // at most 127 bytes, then a zero byte
} TERV_HW_COMMAND;
static_assert(sizeof(TERV_HW_COMMAND) == 136);

// Hands the enabled power-on entries to the hardware. 0 or -1.
int TERVAutoPowerOnSet();
// Switches the low-standby-power mode off when the board must wake by
// itself or by the network, on otherwise. 0 or -1.
int TERVEupStatusModify();
// on 1 sets, 0 clears the EuP bits of the Super I/O. 0 or -1.
int TERVSuperIOEupControl(int on);
// The kernel's count of internal interfaces, else "maxlanport", else 1.
int TERVLanPortNumGet();
// 1 when the interface wakes on LAN, else 0.
int TERVNetWOLIsEnabled(const char *szIfName);
// Passes the schedule (local time) to the driver in UTC, then switches
// scheduled power-on on or off. 0 or -1.
int TERVAutoPowerOnHWSet(const TERV_AUTOPOWER_HW_SCHED *pSched);
// Sends the micro-controller a command: 0, -1, or the device request's
// result on models without the serial port.
int TERVHWCommandSend(int command, int length, const void *pData);
// 9600 baud, 8N1, no flow control, raw. 0 or -1.
int TERVUartConfigure(int fd);
// 1 when the micro-controller is on "/dev/ttyS1" (asked once per process).
int TERVIsSupportUart2();
