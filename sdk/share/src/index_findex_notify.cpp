// Telling the file-index daemon of a change, without waiting on a daemon that never answers.
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "index_internal.h"
#include "terv_index.h"
#include "tlibc_check.h"
#include "tlibc_raii.h"

namespace {

constexpr size_t kNoticeSize = 500;
constexpr size_t kNameOffset = 4;
constexpr size_t kNameMax = 492;
// A daemon that accepts and never answers must not stop share changes.
constexpr time_t kWaitSeconds = 30;

}  // namespace

int TERVIndexFindexNotify(const char *szName, int event)
{
    terv_share::IndexSupportLoad();
    if (!terv_share::IndexSupportFileIndex()) {
        TLIBC_ERR_SET(TLIBC_ERR_INDEX_NOT_SUPPORTED);
        return -1;
    }
    if (szName == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // Host byte order: the daemon runs on this machine.
    unsigned char notice[kNoticeSize] = {};
    const int32_t ev = event;
    memcpy(notice, &ev, sizeof ev);
    strncpy(reinterpret_cast<char *>(notice + kNameOffset), szName, kNameMax);

    tlibc::Fd sock(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (sock.get() < 0) {
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return -1;
    }
    // Bounds the connect (a full backlog), the send and the wait for the answer.
    const timeval limit{kWaitSeconds, 0};
    if (setsockopt(sock.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0 ||
        setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) {
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return -1;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, TERV_FINDEX_SOCKET, strlen(TERV_FINDEX_SOCKET));
    // The path without its terminating zero, as the daemon binds it.
    const socklen_t addrLen = offsetof(sockaddr_un, sun_path) + strlen(TERV_FINDEX_SOCKET);
    if (connect(sock.get(), reinterpret_cast<sockaddr *>(&addr), addrLen) != 0) {
        // Out of time, as a daemon that does not answer.
        TLIBC_ERR_SET(errno == EAGAIN || errno == EINPROGRESS ? TLIBC_ERR_READ_FAILED : TLIBC_ERR_OPEN_FAILED);
        return -1;
    }
    // Any local user may bind the name in "/tmp" while the daemon is down:
    // only a listener of root's or the caller's own hears the notice.
    ucred peer{};
    socklen_t peerLen = sizeof peer;
    if (getsockopt(sock.get(), SOL_SOCKET, SO_PEERCRED, &peer, &peerLen) != 0 || peerLen != sizeof peer ||
        (peer.uid != 0 && peer.uid != geteuid())) {
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        syslog(LOG_ERR, "%s:%d %s is not the file-index daemon's; nothing is sent", TLIBC_SRC_FILE, __LINE__,
               TERV_FINDEX_SOCKET);
        return -1;
    }
    // A daemon that has gone away must not end this process with SIGPIPE.
    if (send(sock.get(), notice, sizeof notice, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof notice)) {
        TLIBC_ERR_SET(TLIBC_ERR_WRITE_FAILED);
        return -1;
    }
    int32_t answer = 0;
    if (read(sock.get(), &answer, sizeof answer) != static_cast<ssize_t>(sizeof answer)) {
        TLIBC_ERR_SET(TLIBC_ERR_READ_FAILED);
        return -1;
    }
    return answer < 0 ? -1 : 0;
}
