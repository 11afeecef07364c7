// The stand-in file-index daemon: notices recorded and answered from a script.
#include "txm_file_index_daemon.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "txm_test.h"

namespace txmtest {

namespace {

// Forks a child that listens on a local stream socket, stores what each caller sends in a journal
// file and answers from a list, while the test reads that journal back from its own process. The
// constructor clears old files, starts the child and returns only once listening has succeeded;
// the destructor kills the child. Both paths are fixed, so a second object alive at the same time
// would take the socket and journal away from the first. A journal record is a 4-byte length
// followed by that many bytes.
constexpr const char *kSocket = "/tmp/fileindexd.sck";
constexpr const char *kJournal = "/run/sandbox/fileindexd.notices";
constexpr size_t kNoticeSize = 500;

// Reads until `size` bytes came or the caller closed.
std::string ReadNotice(int fd)
{
    // A stream socket may deliver a notice in pieces, so reading goes on to the full size. A
    // caller that closes after 120 bytes leaves a string of 120.
    std::string bytes(kNoticeSize, '\0');
    size_t got = 0;
    while (got < kNoticeSize) {
        ssize_t n = read(fd, bytes.data() + got, kNoticeSize - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += n;
    }
    bytes.resize(got);
    return bytes;
}

[[noreturn]] void Serve(int listener, int journal, const std::vector<FileIndexAnswer> &answers)
{
    for (size_t served = 0;; ++served) {
        int conn = accept(listener, nullptr, nullptr);
        if (conn < 0) continue;
        std::string bytes = ReadNotice(conn);
        // Recorded before the answer, so the caller finds it once answered.
        uint32_t len = bytes.size();
        (void)!write(journal, &len, sizeof len);
        (void)!write(journal, bytes.data(), bytes.size());
        // With two answers, served 0 picks index 0, and 1 or more picks index 1. The list must not
        // be empty, or size() - 1 would wrap around.
        FileIndexAnswer answer = answers[std::min(served, answers.size() - 1)];
        if (answer == FileIndexAnswer::kSilent) continue;  // the descriptor stays open
        if (answer != FileIndexAnswer::kClose) {
            int32_t value = answer == FileIndexAnswer::kOk ? 0 : -1;
            (void)!write(conn, &value, sizeof value);
        }
        close(conn);
    }
}

// The listening socket: 0 or its errno.
int Listen(int *listener)
{
    *listener = socket(AF_UNIX, SOCK_STREAM, 0);
    if (*listener < 0) return errno;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    strcpy(addr.sun_path, kSocket);
    if (bind(*listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(*listener, 8) != 0) {
        return errno;
    }
    return 0;
}

}  // namespace

StandInFileIndexDaemon::StandInFileIndexDaemon(std::vector<FileIndexAnswer> answers, uid_t user)
{
    if (!InSandbox()) throw std::runtime_error("the file-index stand-in runs only in the sandbox");
    if (answers.empty()) answers.push_back(FileIndexAnswer::kOk);
    // A socket file left from an earlier run would make bind fail with EADDRINUSE, and old records
    // would turn up in Notices().
    unlink(kSocket);
    unlink(kJournal);
    // Opened here, so a listener of another user records what it hears too.
    int journal = open(kJournal, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (journal < 0) throw std::runtime_error("journal: " + std::string(strerror(errno)));
    if (user != 0) {
        other_ = std::make_unique<OtherUser>(
            user, user, OtherUser::SaysReady{[&](const std::function<void(bool)> &listening) -> std::string {
                int listener = -1;
                const int error = Listen(&listener);
                listening(error == 0);
                // Serve never returns, so the lambda yields a string only when Listen failed.
                if (error != 0) return strerror(error);
                Serve(listener, journal, answers);
            }});
        close(journal);
        if (!other_->ok()) {
            const std::string why = other_->Wait();
            other_.reset();
            throw std::runtime_error(std::string("cannot listen on ") + kSocket + ": " + why);
        }
        return;
    }
    // The child reports Listen's result through this pipe, so that the test can connect as soon as
    // the constructor is done.
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        close(journal);
        throw std::runtime_error("pipe: " + std::string(strerror(errno)));
    }
    pid_ = fork();
    if (pid_ < 0) {
        close(journal);
        close(ready[0]);
        close(ready[1]);
        throw std::runtime_error("fork: " + std::string(strerror(errno)));
    }
    if (pid_ == 0) {
        close(ready[0]);
        int listener = -1;
        const int error = Listen(&listener);
        (void)!write(ready[1], &error, sizeof error);
        if (error != 0) _exit(1);
        close(ready[1]);
        Serve(listener, journal, answers);
    }
    close(journal);
    // Must be closed before the read below: with a write end still open here, a child that died
    // early would leave the read waiting instead of at end of file.
    close(ready[1]);
    int error = EIO;
    const bool heard = read(ready[0], &error, sizeof error) == sizeof error;
    close(ready[0]);
    if (!heard || error != 0) {
        // The destructor does not run when a constructor throws, so the child is ended and reaped
        // here.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = 0;
        throw std::runtime_error(std::string("cannot listen on ") + kSocket + ": " + strerror(heard ? error : EIO));
    }
}

StandInFileIndexDaemon::~StandInFileIndexDaemon()
{
    other_.reset();  // killed and reaped
    // pid_ stays 0 when another user's process listens, and kill(0, ...) would hit the test's own
    // process group.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    unlink(kSocket);
}

std::vector<FileIndexNotice> StandInFileIndexDaemon::Notices() const
{
    std::vector<FileIndexNotice> notices;
    std::string journal = ReadFileOr(kJournal, "");
    // A 500-byte notice fills 504 bytes, so the next length stands at 504. Where the journal ends
    // inside a record, substr gives the bytes there are and the loop ends.
    for (size_t at = 0; at + sizeof(uint32_t) <= journal.size();) {
        uint32_t len;
        memcpy(&len, journal.data() + at, sizeof len);
        at += sizeof len;
        FileIndexNotice notice;
        notice.bytes = journal.substr(at, len);
        at += len;
        if (notice.bytes.size() >= 4) memcpy(&notice.event, notice.bytes.data(), 4);
        // c_str() ends in a zero of its own, so a name sent without one stops at the last byte
        // received.
        if (notice.bytes.size() > 4) notice.name = notice.bytes.c_str() + 4;
        notices.push_back(std::move(notice));
    }
    return notices;
}

}  // namespace txmtest
