// Commands to the power micro-controller: single bytes over "/dev/ttyS1" on
// models that have it, a command record through the hardware-control
// device otherwise; LED commands also go to the USB serial device.
#include <fcntl.h>
#include <syslog.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "terv_autopower.h"
#include "terv_bios_dev_io.h"
#include "terv_ebox.h"
#include "tlibc_conf.h"
#include "tlibc_err.h"
#include "tlibc_file_key_value.h"
#include "tlibc_raii.h"

namespace {

// Delivers a numbered command to the power micro-controller by one of two routes.
// TERVHWCommandSend picks the serial port when the model's configuration says so, where
// SerialBytes translates the number into bytes, and the BIOS device otherwise, where number and
// data travel together in a record. LED commands 0x5200 to 0x5207 go additionally to the USB
// serial device if the model supports it. Both model checks are read once per process and then
// remembered. Data given with a command reaches the device route but not the serial one.
struct SerialCommand {
    int command;
    const char *bytes;
    size_t length;
    unsigned pauseMs;  // before the bytes go out
};

// Lengths are stated rather than measured, and SendOverUart writes exactly that many bytes without
// the terminator. The first matching row is used, so command numbers should stay unique.
constexpr SerialCommand kSerialCommands[] = {
    {0x4002, "\x34", 1, 0},    {0x4003, "\x35", 1, 0},    {0x5100, "\x42", 1, 0},    {0x5101, "\x40", 1, 0},
    {0x5102, "\x41", 1, 0},    {0x5200, "\x38", 1, 0},    {0x5201, "\x3A", 1, 0},    {0x5202, "\x3B", 1, 0},
    {0x5203, "\x37", 1, 0},    {0x5204, "\x39", 1, 0},    {0x5205, "LA1", 3, 0},     {0x5206, "LA2", 3, 0},
    {0x5207, "LA3", 3, 0},     {0x5301, "\x33", 1, 1200}, {0x5302, "\x32", 1, 600},  {0x5400, "\x31", 1, 0},
    {0x5500, "\x71", 1, 0},    {0x5600, "\x70", 1, 0},    {0x5700, "\x73", 1, 0},    {0x5701, "\x72", 1, 0},
    {0x5800, "\x75", 1, 0},    {0x5801, "\x74", 1, 0},
};

// The LED commands 0x5200 .. 0x5207 on the USB serial device.
constexpr char kAcmBytes[] = {0x38, 0x3A, 0x3B, 0x37, 0x39, 0x31, 0x32, 0x33};

SerialCommand SerialBytes(int command)
{
    for (const SerialCommand &c : kSerialCommands) {
        if (c.command == command) return c;
    }
    // Commands absent from the table are grouped by their second-lowest byte: 0x0812 gives 0x08
    // and so sends the same byte as 0x5200. The rest yield a single zero byte, which needs the
    // explicit length since strlen would give 0. The pointers refer to string literals and stay
    // valid after the return.
    switch ((command >> 8) & 0xFF) {
    case 0x08:
    case 0x10:
        return {command, "\x38", 1, 0};
    case 0x09:
    case 0x11:
        return {command, "\x3B", 1, 0};
    default:
        return {command, "\0", 1, 0};
    }
}

int SendOverUart(int command)
{
    SerialCommand c = SerialBytes(command);
    // usleep takes microseconds, so a pause of 600 becomes 600000. The wait comes before the port
    // is opened.
    if (c.pauseMs != 0) usleep(c.pauseMs * 1000);
    // O_NOCTTY keeps the serial line from becoming the process's controlling terminal.
    tlibc::Fd port(open("/dev/ttyS1", O_RDWR | O_NOCTTY));
    if (port.get() < 0) {
        syslog(LOG_ERR, "open uart2 error, error=(%d)%s", errno, strerror(errno));
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return -1;
    }
    if (TERVUartConfigure(port.get()) < 0) return -1;
    if (write(port.get(), c.bytes, c.length) <= 0) {
        syslog(LOG_ERR, "write to uart2 error, error=(%d)%s", errno, strerror(errno));
        TLIBC_ERR_SET(TLIBC_ERR_WRITE_FAILED);
        return -1;
    }
    return 0;
}

int SendThroughDevice(int command, int length, const void *pData)
{
    TERV_HW_COMMAND record{};
    record.command = command;
    record.length = length;
    // At most one byte less than the array is copied, so the last byte of the zeroed record stays
    // zero and text data remains terminated.
    if (length > 0) memcpy(record.data, pData, std::min<size_t>(static_cast<size_t>(length), sizeof record.data - 1));
    tlibc::Fd dev(TERVBiosDevOpen());
    if (dev.get() < 0) {
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return -1;
    }
    return terv_disk::bios::Request(dev.get(), TERV_BIOS_HW_COMMAND, &record, sizeof record);
}

bool SupportAcm()
{
    static const bool support = TLIBCConfDefaultKeyIsYes("support_acm") == 1;
    return support;
}

int SendToAcm(int command)
{
    tlibc::Fd acm(open("/dev/ttyACM0", O_RDWR | O_NONBLOCK | O_NOCTTY));
    // The index is valid just for 0x5200 to 0x5207, which the caller checks; 0x5203 picks index 3,
    // the byte 0x37. The write is skipped when the open failed.
    if (acm.get() < 0 || write(acm.get(), &kAcmBytes[command - 0x5200], 1) <= 0) {
        syslog(LOG_ERR, "open CdcAcm error.");
        TLIBC_ERR_SET(acm.get() < 0 ? TLIBC_ERR_OPEN_FAILED : TLIBC_ERR_WRITE_FAILED);
        return -1;
    }
    return 0;
}

}  // namespace

int TERVHWCommandSend(int command, int length, const void *pData)
{
    if (length != 0 && pData == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    int result = 0;
    // A negative length skips the main route, leaving the USB serial device as the sole possible
    // receiver.
    if (length >= 0) result = TERVIsSupportUart2() ? SendOverUart(command) : SendThroughDevice(command, length, pData);
    // The LED copy is sent even if the main route failed, and its own failure turns the result
    // into -1 even if the main route succeeded.
    if (SupportAcm() && command >= 0x5200 && command <= 0x5207 && SendToAcm(command) < 0) result = -1;
    return result;
}

int TERVUartConfigure(int fd)
{
    if (fd < 0) return -1;
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) memset(&tio, 0, sizeof tio);
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    // The character size is a field of several bits, so it must be cleared before CS8 is set. The
    // outcome is 9600 baud, eight data bits, no parity, one stop bit and no hardware flow control.
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | CREAD | CLOCAL | CRTSCTS);
    tio.c_cflag |= CS8 | CREAD | CLOCAL;
    // Clearing the local flags turns off line buffering, echo and signal characters, so bytes are
    // not held back until a newline.
    tio.c_lflag = 0;
    tcsetattr(fd, TCSANOW, &tio);
    return 0;
}

int TERVIsSupportUart2()
{
    // The lambda runs on the first call, so a later change to the setting is not noticed until the
    // process restarts. The value must be exactly "yes".
    static const int support = [] {
        char value[512];
        int n = TLIBCFileGetKeyValue("/etc.defaults/tervinfo.conf", "supportuart2", value, sizeof value, 0);
        return n > 0 && strcmp(value, "yes") == 0 ? 1 : 0;
    }();
    return support;
}
