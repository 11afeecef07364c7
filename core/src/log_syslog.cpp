// Event log records sent to the local log daemon's socket, with their severity, tag and time stamp.
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "log_upward.h"
#include "tlibc_check.h"
#include "tlibc_event_log.h"
#include "tlibc_raii.h"

namespace {

constexpr const char kSyslogSocket[] = "/var/run/syslog";
// Each record goes out as one frame of exactly this size, so text that does not fit is cut to 1023
// bytes and a terminating zero.
constexpr size_t kFrameSize = 1024;

int SeverityOfLevel(int level)
{
    switch (level) {
    case 1: return LOG_INFO;
    case 2: return LOG_WARNING;
    case 3: return LOG_ERR;
    default: return -1;
    }
}

// Types 1 to 7 map to entries 0 to 6, and types 1 and 2 share a tag. Any other type gives an empty
// string, not null, because the socket writer rejects a record with a null tag.
const char *TagOfType(int logType)
{
    static const char *const kTags[] = {"System", "System", "Connection", "CurrentConnection",
                                        "Backup", "UsbCopy", "NetworkBackup"};
    return logType >= 1 && logType <= 7 ? kTags[logType - 1] : "";
}

// Shut down and closed on every path once created.
class Socket {
public:
    Socket() : fd_(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    ~Socket()
    {
        if (fd_ >= 0) {
            shutdown(fd_, SHUT_RDWR);
            close(fd_);
        }
    }
    // A copy would hold the same descriptor, and the second destructor would close a number that
    // may already belong to something else.
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

void LocalTime(time_t t, const char *format, char *buf, size_t size)
{
    struct tm tm {};
    // If the conversion fails, the caller gets an empty string. This needs a size of at least 1.
    buf[0] = '\0';
    if (localtime_r(&t, &tm) != nullptr) strftime(buf, size, format, &tm);
}

}  // namespace

// The result lives in one static buffer: the next call overwrites it, and the caller must not free
// it.
char *TERVLogTimeStr(time_t t)
{
    static char buf[101];
    LocalTime(t, "%Y/%m/%d %H:%M:%S", buf, sizeof buf);
    return buf;
}

int TERVLogSyslogSocketWrite(int sock, const TERV_SYSLOG_RECORD *pRecord)
{
    if (pRecord == nullptr || pRecord->time == nullptr || pRecord->tag == nullptr || pRecord->message == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // Zeroed because the whole frame is sent, including the unused bytes after the text.
    char frame[kFrameSize] = {};
    // The number in brackets is facility times 8 plus severity: facility 1 with a level 2 event
    // (LOG_WARNING, 4) gives "<12>".
    snprintf(frame, sizeof frame, "<%i>%s %s %s", pRecord->facility * 8 + pRecord->severity, pRecord->time,
             pRecord->tag, pRecord->message);
    // The daemon reads whole frames: a short send goes on with the rest, and
    // a reader that went away is an error here, not a SIGPIPE.
    size_t sent = 0;
    // If the first send takes 600 bytes, the next starts at offset 600 with 424 left.
    while (sent < sizeof frame) {
        ssize_t n = send(sock, frame + sent, sizeof frame - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A return of 0 does not set errno, so EPIPE is logged in its place.
            syslog(LOG_ERR, "%s:%d Fail to send syslog message to socket: %s", TLIBC_SRC_FILE, __LINE__,
                   strerror(n < 0 ? errno : EPIPE));
            return -1;
        }
        sent += static_cast<size_t>(n);
    }
    return 0;
}

// Opens a new connection for each event. A return of 0 means that the socket took the whole frame;
// no answer is read from the daemon.
int TERVLogSyslogSend(int logType, int level, const char *szEventText)
{
    if (szEventText == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    char timeText[1024] = {};
    char host[1024] = {};
    char tag[1024] = {};
    LocalTime(time(nullptr), "%Y-%m-%dT%H:%M:%S", timeText, sizeof timeText);
    // One byte is held back so that the zeroed buffer stays terminated even when the name is cut.
    if (gethostname(host, sizeof host - 1) != 0) {
        syslog(LOG_ERR, "%s:%d Fail to get host name.", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    snprintf(tag, sizeof tag, "%s", TagOfType(logType));
    const char *user = TERVUserCurrentNameGet();
    // The 3 extra bytes are the colon, the tab and the terminating zero: user "admin" with text
    // "Hi" needs 5 + 2 + 3 = 10.
    size_t cbMessage = strlen(user) + strlen(szEventText) + 3;
    tlibc::HeapPtr<char> message(static_cast<char *>(malloc(cbMessage)));
    if (!message) {
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    snprintf(message.get(), cbMessage, "%s:\t%s", user, szEventText);
    // The record only points at the local buffers and the heap message, so it must not outlive
    // this call.
    TERV_SYSLOG_RECORD record{1, SeverityOfLevel(level), timeText, host, tag, message.get()};

    Socket sock;
    if (sock.fd() < 0) {
        syslog(LOG_ERR, "%s:%d Fail to create socket: %s", TLIBC_SRC_FILE, __LINE__, strerror(errno));
        return -1;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", kSyslogSocket);
    if (connect(sock.fd(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        syslog(LOG_ERR, "%s:%d Error connecting to target server: %s", TLIBC_SRC_FILE, __LINE__, strerror(errno));
        return -1;
    }
    if (TERVLogSyslogSocketWrite(sock.fd(), &record) != 0) {
        syslog(LOG_ERR, "%s:%d Fail to write socket", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    return 0;
}
